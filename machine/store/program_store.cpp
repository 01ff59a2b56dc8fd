// The program store: the listing taken when the machine starts, its table
// of contents, and reads of whole programs or pieces of them.
#include "store/program_store.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace d7e {

namespace fs = std::filesystem;

namespace {

// A program bigger than this is refused rather than read into memory.
constexpr uintmax_t kMaxProgramBytes = 64u << 20;

// Names a guest can ask for: not the table of contents' own name, nothing
// hidden (editor and build leftovers) and nothing that could leave the
// folder.
bool is_store_name(const std::string &name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos;
}

}  // namespace

ProgramStore::ProgramStore(const fs::path &dir) : dir_(dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) throw std::runtime_error("cannot read the program store " + dir.string() + ": " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw std::runtime_error("cannot read the program store " + dir.string() + ": " + ec.message());
        std::error_code kind_ec;
        if (!it->is_regular_file(kind_ec)) continue;
        std::string name = it->path().filename().string();
        if (is_store_name(name)) names_.push_back(std::move(name));
    }
    if (ec) throw std::runtime_error("cannot read the program store " + dir.string() + ": " + ec.message());
    std::sort(names_.begin(), names_.end());
    for (const auto &name : names_) {
        toc_.insert(toc_.end(), name.begin(), name.end());
        toc_.push_back(0);
    }
    toc_.push_back(0);
}

bool ProgramStore::contains(std::string_view name) const {
    return std::binary_search(names_.begin(), names_.end(), name);
}

std::optional<std::vector<uint8_t>> ProgramStore::load(std::string_view name) const {
    if (!contains(name)) return std::nullopt;
    fs::path path = dir_ / std::string(name);
    std::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxProgramBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<uintmax_t>(in.gcount()) != size) return std::nullopt;
    return bytes;
}

int ProgramStore::read(std::string_view name, int64_t offset, std::span<uint8_t> out) const {
    if (offset < 0) return -1;
    size_t want = std::min<size_t>(out.size(), INT_MAX);
    if (name == ".") {
        if (static_cast<uint64_t>(offset) >= toc_.size()) return 0;
        size_t n = std::min(want, toc_.size() - static_cast<size_t>(offset));
        std::copy_n(toc_.begin() + offset, n, out.begin());
        return static_cast<int>(n);
    }
    if (!contains(name)) return -1;
    std::ifstream in(dir_ / std::string(name), std::ios::binary);
    if (!in) return -1;
    in.seekg(0, std::ios::end);
    auto size = static_cast<int64_t>(in.tellg());
    if (size < 0) return -1;
    if (offset >= size) return 0;
    in.seekg(offset);
    size_t n = std::min<size_t>(want, static_cast<size_t>(size - offset));
    in.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(n));
    return static_cast<int>(in.gcount());
}

}  // namespace d7e
