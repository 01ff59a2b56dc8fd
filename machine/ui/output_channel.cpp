// Writes that lose nothing in silence (see output_channel.h).
#include "ui/output_channel.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ui/signals.h"

namespace d7e {

bool OutputChannel::reader_gone() const { return error_ == EPIPE || error_ == ECONNRESET; }

namespace {

// Made before main, so before any snapshot: every copy shares the page.
uint64_t *const furthest_written = [] {
    void *page = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : static_cast<uint64_t *>(page);
}();

}  // namespace

OutputChannel::OutputChannel(int fd, uint64_t *shared) : fd_(fd) {
    struct stat st {};
    bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    furthest_ = file ? nullptr : shared;
}

bool OutputChannel::write(std::string_view bytes) {
    if (furthest_) {
        uint64_t shown = *furthest_ > written_ ? std::min<uint64_t>(bytes.size(), *furthest_ - written_) : 0;
        written_ += bytes.size();
        *furthest_ = std::max(*furthest_, written_);
        bytes.remove_prefix(size_t(shown));
    }
    while (!bytes.empty() && !error_) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking output that is full: wait until it takes more,
            // as a blocking one would, unless the machine is asked to stop.
            if (pending_stop_signal()) {
                error_ = EAGAIN;
                break;
            }
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        error_ = n < 0 ? errno : EIO;
    }
    lost_ += bytes.size();
    return !error_;
}

OutputChannel &standard_output() {
    static OutputChannel channel(STDOUT_FILENO, furthest_written);
    return channel;
}

OutputChannel &standard_error() {
    // Diagnostics are no replay: what the machine says after going back
    // (where gdb holds it) is new.
    static OutputChannel channel(STDERR_FILENO, nullptr);
    return channel;
}

}  // namespace d7e
