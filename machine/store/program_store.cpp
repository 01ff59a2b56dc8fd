// The program store: the listing taken when the machine starts, its table
// of contents, and reads of whole programs or pieces of them.
#include "store/program_store.h"

#include "store/regular_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace d7e {

namespace fs = std::filesystem;

namespace {

// Names a guest can ask for: not the table of contents' own name, nothing
// hidden (editor and build leftovers) and nothing that could leave the
// folder.
bool is_store_name(const std::string &name) {
    // The "/" test matters for names from outside; a directory entry's own file name never
    // contains one.
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos;
}

// Why a file cannot be a program, or "" when it is open.
std::string refusal_text(const RegularFile &file) {
    switch (file.refusal()) {
    case RegularFile::Refusal::None: return "";
    case RegularFile::Refusal::CannotOpen: return std::string("cannot be read: ") + std::strerror(file.error());
    case RegularFile::Refusal::Directory:
    case RegularFile::Refusal::NotRegular: return "not a regular file";
    }
    // Reached only by a value outside the enum, which then counts as refused because the text is
    // not empty.
    return "not a regular file";
}

}  // namespace

std::string ProgramStore::unusable_file(const fs::path &path) {
    std::string name = path.filename().string();
    if (name.empty()) return "no file name";
    if (name.front() == '.') return "a program's name may not begin with '.'";
    // The temporary closes the file again at once, so this is a check only; load and read open the
    // file anew and repeat it.
    return refusal_text(RegularFile(path));
}

ProgramStore::ProgramStore(const fs::path &dir, const std::vector<fs::path> &added) : dir_(dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) throw std::runtime_error("cannot read the program store " + dir.string() + ": " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw std::runtime_error("cannot read the program store " + dir.string() + ": " + ec.message());
        std::error_code kind_ec;
        // is_regular_file follows links, so a link to a regular file is listed; a dangling link
        // gives false and is skipped.
        if (!it->is_regular_file(kind_ec)) continue;
        std::string name = it->path().filename().string();
        if (is_store_name(name)) names_.push_back(std::move(name));
    }
    // A failed increment turns the iterator into the end iterator and the loop simply stops;
    // without this check a partly read folder would pass as a full listing.
    if (ec) throw std::runtime_error("cannot read the program store " + dir.string() + ": " + ec.message());
    for (const fs::path &path : added) {
        std::string why = unusable_file(path);
        std::string name = path.filename().string();
        // Compares only with files added earlier: two added files may not share a name, whereas a
        // name found in the folder is no error.
        for (const auto &[other_name, other] : added_)
            if (other_name == name) why = "the added file " + other.string() + " has the same name";
        if (!why.empty()) throw std::runtime_error("cannot add " + path.string() + ": " + why);
        std::error_code ec;
        // Made absolute now so that a later change of working directory does not matter; if that
        // fails, the path is kept as given.
        fs::path absolute = fs::absolute(path, ec);
        added_.emplace_back(name, ec ? path : absolute);
        // A name the folder already has stays listed once, and file_of then picks the added file.
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    }
    // contains searches by bisection, so names_ must be sorted before first use and stay unchanged
    // afterwards.
    std::sort(names_.begin(), names_.end());
    // Names "init" and "sh" give "init", 0, "sh", 0 and the closing 0, nine bytes; an empty store
    // gives a single zero.
    for (const auto &name : names_) {
        toc_.insert(toc_.end(), name.begin(), name.end());
        toc_.push_back(0);
    }
    toc_.push_back(0);
}

bool ProgramStore::contains(std::string_view name) const {
    return std::binary_search(names_.begin(), names_.end(), name);
}

// Does not check that the name is listed: load and read call contains first, while path_of returns
// a path for an unlisted name too.
fs::path ProgramStore::file_of(std::string_view name) const {
    for (const auto &[added_name, path] : added_)
        if (added_name == name) return path;
    return dir_ / std::string(name);
}

fs::path ProgramStore::path_of(std::string_view name) const {
    std::error_code ec;
    fs::path path = fs::absolute(file_of(name), ec);
    return ec ? file_of(name) : path;
}

std::optional<std::vector<uint8_t>> ProgramStore::load(std::string_view name, std::string *why,
                                                       ProgramVersion *version) const {
    auto refuse = [&](std::string text) -> std::optional<std::vector<uint8_t>> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    if (!contains(name)) return refuse("no such program in the store");
    RegularFile file(file_of(name));
    if (std::string reason = refusal_text(file); !reason.empty()) return refuse(reason);
    // This status comes from the open descriptor, so size and version describe the file being read
    // even if its name is given to another meanwhile.
    const struct stat &st = file.status();
    // Tested before the buffer is allocated; a file of exactly 64 MiB still passes.
    if (uint64_t(st.st_size) > kMaxProgramBytes)
        return refuse("larger than the " + std::to_string(kMaxProgramBytes >> 20) +
                      " MiB a program may be");
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    // A file that shrank after its status was taken gives a short count, refused just like a
    // failed read.
    if (file.read_at(0, bytes) != st.st_size) return refuse("cannot be read in full");
    if (version)
        *version = {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                    int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return bytes;
}

int ProgramStore::read(std::string_view name, int64_t offset, std::span<uint8_t> out) const {
    if (offset < 0) return -1;
    // The count is returned as an int, so a larger buffer is filled only up to INT_MAX bytes.
    size_t want = std::min<size_t>(out.size(), INT_MAX);
    // Must come before contains, which never finds "." because hidden names are not listed.
    if (name == ".") {
        if (static_cast<uint64_t>(offset) >= toc_.size()) return 0;
        size_t n = std::min(want, toc_.size() - static_cast<size_t>(offset));
        std::copy_n(toc_.begin() + offset, n, out.begin());
        return static_cast<int>(n);
    }
    if (!contains(name)) return -1;
    RegularFile file(file_of(name));
    if (file.refusal() != RegularFile::Refusal::None) return -1;
    int64_t size = file.status().st_size;
    if (offset >= size) return 0;
    // With 10 bytes in the file, offset 7 and room for 4, n is 3; the test above keeps the
    // difference positive.
    size_t n = std::min<size_t>(want, static_cast<size_t>(size - offset));
    return static_cast<int>(file.read_at(offset, out.first(n)));
}

}  // namespace d7e
