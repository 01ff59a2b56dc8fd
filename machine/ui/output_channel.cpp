// Writes that lose nothing in silence (see output_channel.h).
#include "ui/output_channel.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "ui/signals.h"

namespace d7e {

bool OutputChannel::reader_gone() const { return error_ == EPIPE || error_ == ECONNRESET; }

bool OutputChannel::write(std::string_view bytes) {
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
    static OutputChannel channel(STDOUT_FILENO);
    return channel;
}

OutputChannel &standard_error() {
    static OutputChannel channel(STDERR_FILENO);
    return channel;
}

}  // namespace d7e
