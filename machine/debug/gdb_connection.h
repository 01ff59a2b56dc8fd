// The debugger's line: a TCP socket on 127.0.0.1 only, and the packet
// framing of the remote serial protocol ($payload#checksum, '+' and '-'
// acknowledgements until gdb turns them off, Ctrl-C as a lone byte).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace d7e {

class GdbConnection {
public:
    // Listens on 127.0.0.1:port; throws std::runtime_error when it cannot.
    explicit GdbConnection(uint16_t port);
    ~GdbConnection();
    GdbConnection(const GdbConnection &) = delete;
    GdbConnection &operator=(const GdbConnection &) = delete;

    bool connected() const { return client_ >= 0; }
    // Takes a waiting connection; with wait, blocks until one comes.
    bool accept(bool wait);
    void close();

    // The next packet's payload, acknowledged; "\x03" for an interrupt;
    // nullopt when gdb has gone (the connection is then closed).
    std::optional<std::string> read_packet();
    // Sends one packet and, unless acknowledgements are off, waits for its '+'.
    void send(std::string_view payload);
    void stop_acknowledging() { acknowledging_ = false; }

    // Without blocking: whether gdb sent an interrupt (consumed). Notices a
    // closed connection too.
    bool interrupt_waiting();

private:
    bool read_byte(char &c);
    bool fill(bool wait);

    int listener_ = -1;
    int client_ = -1;
    bool acknowledging_ = true;
    // What gdb sent that is not read yet: reads take what the socket holds
    // at once, not a byte a call.
    std::string inbox_;
    size_t inbox_at_ = 0;
};

// The value of a hexadecimal digit, -1 for anything else.
int hex_digit(char c);

// The payload escaped for a binary reply: '#', '$', '}' and '*' as '}' and
// the byte xor 0x20.
std::string escape_binary(std::string_view data);

}  // namespace d7e
