// SHA-256 through nettle.
#include "replay/digest.h"

#include <nettle/sha2.h>

#include <cstdio>
#include <memory>

#include "store/program_store.h"

namespace d7e {

struct Sha256::State {
    sha256_ctx ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->ctx); }
Sha256::~Sha256() = default;

void Sha256::add(std::span<const uint8_t> bytes) { sha256_update(&state_->ctx, bytes.size(), bytes.data()); }

std::vector<uint8_t> Sha256::digest() const {
    sha256_ctx copy = state_->ctx;   // digesting resets the context
    std::vector<uint8_t> out(SHA256_DIGEST_SIZE);
    sha256_digest(&copy, out.size(), out.data());
    return out;
}

namespace {

std::string hex(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

}  // namespace

std::string sha256_hex(std::span<const uint8_t> bytes) {
    Sha256 sha;
    sha.add(bytes);
    return hex(sha.digest());
}

std::optional<std::string> file_sha256_hex(const std::filesystem::path &file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) return std::nullopt;
    Sha256 sha;
    uint8_t buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) sha.add({buf, n});
    if (std::ferror(f.get())) return std::nullopt;
    return hex(sha.digest());
}

std::string machine_build_id() { return file_sha256_hex("/proc/self/exe").value_or("unknown"); }

std::vector<std::pair<std::string, std::string>> store_digests(const ProgramStore &store) {
    std::vector<std::pair<std::string, std::string>> digests;
    const std::vector<uint8_t> &toc = store.table_of_contents();
    for (size_t at = 0; at < toc.size() && toc[at] != 0;) {
        std::string name(reinterpret_cast<const char *>(&toc[at]));
        at += name.size() + 1;
        digests.emplace_back(name, file_sha256_hex(store.path_of(name)).value_or("unreadable"));
    }
    return digests;
}

}  // namespace d7e
