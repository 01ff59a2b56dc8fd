// Writing to the machine's standard output or error, whatever is behind
// it: a write is retried after a signal, waits while a non-blocking
// output is full, and stops for good when the reader went away (EPIPE,
// with SIGPIPE ignored) or the output failed, counting what could not be
// written, so the machine can say so instead of losing text in silence.
//
// A machine that went back to a snapshot runs again what it ran since:
// standard output is cut back when it is a file, but a terminal or a pipe
// has shown the text already. There, the bytes up to the furthest any
// process of the machine wrote (kept in memory all of them share) are
// not written again. Standard error is written as it comes: what the
// machine says after going back is news.
#pragma once

#include <cstdint>
#include <string_view>

namespace d7e {

class OutputChannel {
public:
    // shared: where the furthest written stands, in memory every process
    // of the machine shares (null: every byte is written).
    OutputChannel(int fd, uint64_t *shared);

    // false once the output is gone; later writes only count their bytes.
    bool write(std::string_view bytes);

    bool failed() const { return error_ != 0; }
    bool reader_gone() const;     // the failure is a closed pipe or socket
    int error() const { return error_; }
    uint64_t lost() const { return lost_; }

private:
    int fd_;
    uint64_t *furthest_;     // null for a file: a file is cut back instead
    uint64_t written_ = 0;   // by this process, and the processes it was copied from
    int error_ = 0;
    uint64_t lost_ = 0;
};

// The machine's standard output and error.
OutputChannel &standard_output();
OutputChannel &standard_error();

}  // namespace d7e
