// Opening a file somebody named, which may be anything: the opening never
// waits (a FIFO or a device in a file's place would otherwise block the
// whole machine in open() or read()), and only a regular file is taken.
// Callers word the refusal for their own messages.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>

namespace d7e {

class RegularFile {
public:
    enum class Refusal { None, CannotOpen, Directory, NotRegular };

    explicit RegularFile(const std::filesystem::path &path);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    // Refusal::None when the file is open; CannotOpen leaves the reason in
    // error (an errno).
    Refusal refusal() const { return refusal_; }
    int error() const { return error_; }
    const struct stat &status() const { return status_; }

    // Reads up to out.size() bytes at offset, to the end of the file: the
    // count read, or -1.
    int64_t read_at(int64_t offset, std::span<uint8_t> out) const;

private:
    int fd_ = -1;
    Refusal refusal_ = Refusal::None;
    int error_ = 0;
    struct stat status_ {};
};

}  // namespace d7e
