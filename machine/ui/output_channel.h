// Writing to the machine's standard output or error, whatever is behind
// it: a write is retried after a signal, waits while a non-blocking
// output is full, and stops for good when the reader went away (EPIPE,
// with SIGPIPE ignored) or the output failed, counting what could not be
// written, so the machine can say so instead of losing text in silence.
#pragma once

#include <cstdint>
#include <string_view>

namespace d7e {

class OutputChannel {
public:
    explicit OutputChannel(int fd) : fd_(fd) {}

    // false once the output is gone; later writes only count their bytes.
    bool write(std::string_view bytes);

    bool failed() const { return error_ != 0; }
    bool reader_gone() const;     // the failure is a closed pipe or socket
    int error() const { return error_; }
    uint64_t lost() const { return lost_; }

private:
    int fd_;
    int error_ = 0;
    uint64_t lost_ = 0;
};

// The machine's standard output and error.
OutputChannel &standard_output();
OutputChannel &standard_error();

}  // namespace d7e
