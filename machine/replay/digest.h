// SHA-256 digests, in hex, of what a replay must find as it was recorded:
// the machine's own executable (its build) and the files of the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace d7e {

class ProgramStore;

// The digest of bytes, as 64 lowercase hex digits.
std::string sha256_hex(std::span<const uint8_t> bytes);
// The digest of a file's bytes; nullopt when it cannot be read.
std::optional<std::string> file_sha256_hex(const std::filesystem::path &file);
// The running machine's build: the digest of its own executable.
std::string machine_build_id();
// Every program of the store by name, in sorted order, with its digest
// ("unreadable" for a file that cannot be read).
std::vector<std::pair<std::string, std::string>> store_digests(const ProgramStore &store);

// A digest fed piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void add(std::span<const uint8_t> bytes);
    // The 32 bytes of the digest of everything added so far.
    std::vector<uint8_t> digest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace d7e
