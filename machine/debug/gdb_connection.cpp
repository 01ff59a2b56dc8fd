// Socket and packet framing for the gdb stub. Every read blocks: the
// machine is held whenever a packet is awaited, except for the interrupt
// check, which only polls.
#include "debug/gdb_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace d7e {
namespace {

// The longest packet taken from gdb (it is told 0x4000); a longer one is
// refused and skipped rather than held in memory.
constexpr size_t kMaxPacket = 0x10000;

// send may take only part of the data, so the loop drops what went out and sends the rest.
// MSG_NOSIGNAL makes a vanished peer a failed call; without it SIGPIPE would by default end the
// process.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

}  // namespace

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string escape_binary(std::string_view data) {
    std::string out;
    for (char c : data) {
        // An escaped '}' (0x7d) goes out as "}]", since 0x7d xor 0x20 is 0x5d. '*' is included
        // because it marks run-length encoding in replies.
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            out += '}';
            out += char(c ^ 0x20);
        } else {
            out += c;
        }
    }
    return out;
}

GdbConnection::GdbConnection(uint16_t port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("cannot open a socket for gdb");
    int on = 1;
    // Lets a restarted machine bind the port while connections of the previous run linger in
    // TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from elsewhere
    // The destructor does not run when a constructor throws, so the listener is closed here first.
    if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener_, 1) != 0) {
        ::close(listener_);
        throw std::runtime_error("cannot listen for gdb on 127.0.0.1:" + std::to_string(port));
    }
}

GdbConnection::~GdbConnection() {
    close();
    if (listener_ >= 0) ::close(listener_);
}

bool GdbConnection::accept(bool wait) {
    if (connected()) return true;
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, wait ? -1 : 0) <= 0) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return false;
    int on = 1;
    // Packets are small and each awaits an answer; Nagle's algorithm would hold some back.
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // An earlier session may have turned acknowledgements off; a new one starts with them on.
    acknowledging_ = true;
    return true;
}

// May be called again when already closed. Unread bytes are dropped so that the next connection
// does not begin with the old one's leftovers.
void GdbConnection::close() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
    inbox_.clear();
    inbox_at_ = 0;
}

// Reads what the socket holds into the empty inbox; with wait, blocks
// until something comes. False when nothing came (or gdb has gone).
bool GdbConnection::fill(bool wait) {
    char buffer[4096];
    while (connected()) {
        ssize_t n = recv(client_, buffer, sizeof buffer, wait ? 0 : MSG_DONTWAIT);
        if (n > 0) {
            inbox_.assign(buffer, size_t(n));
            inbox_at_ = 0;
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        // An empty socket is no lost connection when only polling. End of stream and other errors
        // fall through to close(), which also ends the loop.
        if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        close();
    }
    return false;
}

bool GdbConnection::read_byte(char &c) {
    // fill() overwrites the inbox, so it is called only once every byte has been taken.
    if (inbox_at_ == inbox_.size() && !fill(true)) return false;
    c = inbox_[inbox_at_++];
    return true;
}

std::optional<std::string> GdbConnection::read_packet() {
    char c;
    while (read_byte(c)) {
        if (c == '\x03') return std::string("\x03");
        if (c != '$') continue;  // acknowledgements and noise between packets
        std::string payload;
        unsigned sum = 0;
        while (read_byte(c) && c != '#') {
            // Bytes past the limit are dropped but still read and summed, so the stream stays in
            // step up to the '#'. A payload that reaches kMaxPacket counts as too long.
            if (payload.size() < kMaxPacket) payload += c;
            sum += uint8_t(c);
        }
        char high, low;
        if (!read_byte(high) || !read_byte(low)) break;
        bool good = hex_digit(high) * 16 + hex_digit(low) == int(sum & 0xff) &&
                    payload.size() < kMaxPacket;
        if (acknowledging_ && !write_all(client_, good ? "+" : "-")) break;
        // Without acknowledgements no resend can be requested, so a packet with a bad checksum is
        // still returned; an overlong one is skipped.
        if (good || (!acknowledging_ && payload.size() < kMaxPacket)) return payload;
    }
    close();
    return std::nullopt;
}

void GdbConnection::send(std::string_view payload) {
    if (!connected()) return;
    unsigned sum = 0;
    for (char c : payload) sum += uint8_t(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
    std::string packet = "$" + std::string(payload) + tail;
    // "OK" sums to 0x4f + 0x4b = 0x9a and goes out as "$OK#9a". A '-' repeats the packet, ten
    // sends at most.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!write_all(client_, packet)) {
            close();
            return;
        }
        if (!acknowledging_) return;
        char c;
        do {
            if (!read_byte(c)) return;
        } while (c != '+' && c != '-');
        if (c == '+') return;
    }
}

// Bytes before the interrupt are discarded, those after it stay in the inbox. False also covers a
// lost connection, so callers check connected() afterwards.
bool GdbConnection::interrupt_waiting() {
    while (connected()) {
        if (inbox_at_ == inbox_.size() && !fill(false)) return false;
        if (inbox_[inbox_at_++] == '\x03') return true;
    }
    return false;
}

}  // namespace d7e
