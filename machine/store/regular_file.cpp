/*
 * Opens a path once, judges it by the status of the open descriptor and keeps that descriptor for
 * reads by offset until the object is destroyed.
 */
#include "store/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace d7e {

RegularFile::RegularFile(const std::filesystem::path &path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0 || ::fstat(fd_, &status_) != 0) {
        refusal_ = Refusal::CannotOpen;
        error_ = errno;
    } else if (S_ISDIR(status_.st_mode)) {
        refusal_ = Refusal::Directory;
    } else if (!S_ISREG(status_.st_mode)) {
        refusal_ = Refusal::NotRegular;
    }
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops because pread may deliver less than asked; an interrupted call is repeated, and end of
// file gives a short count.
int64_t RegularFile::read_at(int64_t offset, std::span<uint8_t> out) const {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, offset + int64_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

}  // namespace d7e
