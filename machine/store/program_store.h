// The program store: a directory with one executable per program, named
// after it. Only the names listed in the directory when the machine starts
// exist; a name never reaches the file system unless it is one of them.
// Only regular files (or links to them) count; names beginning with '.'
// are left out, since "." names the table of contents. A file that has
// been replaced by anything else since (a FIFO, a device) is refused
// without waiting on it.
//
// Files from elsewhere can be added beside the folder's programs, each
// under its own file name (taking the place of a program of that name):
// the machine runs a program file where it lies that way, without copying
// the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace d7e {

// A program bigger than this is refused rather than read into memory.
inline constexpr uint64_t kMaxProgramBytes = 64u << 20;

// Which file a program was read from, and as it was then: a file
// rebuilt or written over since reads as another version.
struct ProgramVersion {
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modified_ns = 0;
    bool operator==(const ProgramVersion &) const = default;
};

class ProgramStore {
public:
    // Throws std::runtime_error when the directory cannot be read, or one
    // of the added files cannot be a program of the store (naming the file
    // and the reason).
    explicit ProgramStore(const std::filesystem::path &dir,
                          const std::vector<std::filesystem::path> &added = {});

    // Why the file at path cannot be added to a store, empty when it can:
    // its name, or that it is no readable regular file.
    static std::string unusable_file(const std::filesystem::path &path);

    bool contains(std::string_view name) const;
    // Where the named program's file is, as an absolute path (for a
    // debugger, which reads its symbols from there).
    std::filesystem::path path_of(std::string_view name) const;

    // The program's bytes, and in *version which file they came from;
    // nullopt, with the reason in *why, when the store holds no such
    // program, or it is larger than kMaxProgramBytes, is no longer a
    // regular file or cannot be read.
    std::optional<std::vector<uint8_t>> load(std::string_view name, std::string *why = nullptr,
                                             ProgramVersion *version = nullptr) const;

    // The table of contents read_file(".") delivers: every name in sorted
    // order, each followed by a zero byte, then one more zero byte.
    const std::vector<uint8_t> &table_of_contents() const { return toc_; }

    // read_file: copies up to out.size() bytes of the named file (or of the
    // table of contents for ".") from offset; the count copied, or -1 when
    // there is no such file, it is no longer a regular file or cannot be
    // read, or offset is negative. Offsets at or past the end copy 0 bytes.
    int read(std::string_view name, int64_t offset, std::span<uint8_t> out) const;

private:
    std::filesystem::path file_of(std::string_view name) const;

    std::filesystem::path dir_;
    std::vector<std::string> names_;
    std::vector<std::pair<std::string, std::filesystem::path>> added_;  // name, file
    std::vector<uint8_t> toc_;
};

}  // namespace d7e
