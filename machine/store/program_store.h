// The program store: a directory with one executable per program, named
// after it. Only the names listed in the directory when the machine starts
// exist; a name never reaches the file system unless it is one of them.
// Only regular files (or links to them) count; names beginning with '.'
// are left out, since "." names the table of contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace d7e {

class ProgramStore {
public:
    // Throws std::runtime_error when the directory cannot be read.
    explicit ProgramStore(const std::filesystem::path &dir);

    bool contains(std::string_view name) const;

    // The program's bytes; nullopt when the store holds no such program
    // (or it cannot be read, or is larger than 64 MiB).
    std::optional<std::vector<uint8_t>> load(std::string_view name) const;

    // The table of contents read_file(".") delivers: every name in sorted
    // order, each followed by a zero byte, then one more zero byte.
    const std::vector<uint8_t> &table_of_contents() const { return toc_; }

    // read_file: copies up to out.size() bytes of the named file (or of the
    // table of contents for ".") from offset; the count copied, or -1 when
    // there is no such file or offset is negative. Offsets at or past the
    // end copy 0 bytes.
    int read(std::string_view name, int64_t offset, std::span<uint8_t> out) const;

private:
    std::filesystem::path dir_;
    std::vector<std::string> names_;
    std::vector<uint8_t> toc_;
};

}  // namespace d7e
