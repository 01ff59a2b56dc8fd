// The debugger's line: a TCP socket on 127.0.0.1 only, and the packet
// framing of the remote serial protocol ($payload#checksum, '+' and '-'
// acknowledgements until gdb turns them off, Ctrl-C as a lone byte).
// Nothing here blocks: the stub waits in short slices between which the
// machine looks at signals, keys and its deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "debug/gdb_address.h"

namespace d7e {

class GdbConnection {
public:
    // Listens on 127.0.0.1:port; throws std::runtime_error with the reason
    // when it cannot (a port in use names a free one to try).
    explicit GdbConnection(const GdbAddress &address);
    ~GdbConnection();
    GdbConnection(const GdbConnection &) = delete;
    GdbConnection &operator=(const GdbConnection &) = delete;

    bool connected() const { return client_ >= 0; }
    // Takes a waiting connection, if there is one and none is connected.
    bool accept();
    // While one is connected, a newcomer is told so in reply to its first
    // packet (gdb shows the reason) and closed; how many were.
    int refuse_newcomers();
    void close();

    // Waits up to ms for something from gdb or a new connection.
    void wait(int ms);

    enum class Got { Nothing, Packet, Interrupt, Gone };
    // The next thing gdb sent, from what has arrived so far: a packet
    // (acknowledged, its payload in payload), a Ctrl-C, or nothing yet.
    // Acknowledgements are taken here; a '-' sends the last packet again.
    Got take(std::string &payload);
    // Sends one packet. Its '+' is taken by the next take(), so that
    // packets which arrived before it are never lost.
    void send(std::string_view payload);
    void stop_acknowledging() { acknowledging_ = false; }
    bool acknowledging() const { return acknowledging_; }

    // The client's socket, -1 without one; and a client socket taken over
    // from another process of the machine (going back), with nothing of
    // what this one had received kept.
    int client_fd() const { return client_; }
    void adopt(int fd, bool acknowledging);

    // Without waiting: whether gdb sent an interrupt (consumed). A packet
    // that came instead stays for the next take(). Notices a closed
    // connection too.
    bool interrupt_waiting();

private:
    void fill();
    bool write(std::string_view data);

    struct Newcomer {
        int fd;
        std::chrono::steady_clock::time_point given_up;   // answered then, packet or not
        std::string said;
    };

    int listener_ = -1;
    int client_ = -1;
    std::vector<Newcomer> newcomers_;   // refused, awaiting their first packet
    bool acknowledging_ = true;
    // What gdb sent that is not taken yet.
    std::string inbox_;
    size_t inbox_at_ = 0;
    bool skipping_ = false;      // inside a packet too long to keep
    std::string last_sent_;      // for a '-'
    int resends_ = 0;            // '-' in a row: past a few, gdb is not heard
};

// The value of a hexadecimal digit, -1 for anything else.
int hex_digit(char c);

// The payload escaped for a binary reply: '#', '$', '}' and '*' as '}' and
// the byte xor 0x20.
std::string escape_binary(std::string_view data);

// "$payload#checksum".
std::string framed(std::string_view payload);

}  // namespace d7e
