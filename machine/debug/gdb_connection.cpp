// Socket and packet framing for the gdb stub. Reads take what the socket
// holds without waiting; the inbox keeps every byte until it is parsed, so
// packets that arrive together are each answered, and a Ctrl-C is seen
// wherever it falls between them.
#include "debug/gdb_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace d7e {
namespace {

// The longest packet taken from gdb (it is told 0x4000); a longer one is
// refused and skipped rather than held in memory.
constexpr size_t kMaxPacket = 0x10000;
// '-' in a row after which a reply is given up on.
constexpr int kMaxResends = 10;
// A second client, while one is connected, gets this error reply to its
// first packet (gdb shows it as the reason it could not connect), then
// the connection closes; past a few waiting, newcomers are just closed.
constexpr size_t kMaxNewcomers = 8;
constexpr auto kNewcomerWait = std::chrono::seconds(1);
constexpr const char *kBusy = "E.another gdb is connected to this machine; try again once it detaches";

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A client that does not read: wait a little, then give it up.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) > 0) continue;
            return false;
        }
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from elsewhere
    return addr;
}

// A port near this one that nothing listens on, for the message; 0 if none.
uint16_t free_port_near(uint16_t port) {
    for (unsigned p = unsigned(port) + 1; p < unsigned(port) + 50 && p <= 65535; ++p) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(uint16_t(p));
        bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (fd >= 0) ::close(fd);
        if (free) return uint16_t(p);
    }
    return 0;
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

std::string framed(std::string_view payload) {
    unsigned sum = 0;
    for (char c : payload) sum += uint8_t(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
    return "$" + std::string(payload) + tail;
}

GdbConnection::GdbConnection(const GdbAddress &address) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) throw std::runtime_error("cannot open a socket for gdb: " + std::string(strerror(errno)));
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = loopback(address.port);
    if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener_, 4) != 0) {
        int error = errno;
        ::close(listener_);
        std::string why = "cannot listen for gdb on " + address.host + ":" + std::to_string(address.port) +
                          ": " + strerror(error);
        if (error == EADDRINUSE) {
            if (uint16_t other = free_port_near(address.port))
                why += " (another program listens there; --gdb " + std::to_string(other) + " is free)";
        }
        throw std::runtime_error(why);
    }
}

GdbConnection::~GdbConnection() {
    close();
    for (const Newcomer &n : newcomers_) ::close(n.fd);
    if (listener_ >= 0) ::close(listener_);
}

bool GdbConnection::accept() {
    if (connected()) return true;
    // A newcomer not yet refused when the last client left is the next
    // client, with what it has sent so far.
    std::string said;
    int fd;
    if (!newcomers_.empty()) {
        fd = newcomers_.front().fd;
        said = std::move(newcomers_.front().said);
        newcomers_.erase(newcomers_.begin());
    } else {
        fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (fd < 0) return false;
    inbox_ = std::move(said);
    inbox_at_ = 0;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_ = fd;
    acknowledging_ = true;
    skipping_ = false;
    last_sent_.clear();
    resends_ = 0;
    return true;
}

int GdbConnection::refuse_newcomers() {
    if (!connected()) return 0;
    for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        if (newcomers_.size() >= kMaxNewcomers) {
            ::close(fd);   // a flood: no reason for each
            continue;
        }
        newcomers_.push_back({fd, std::chrono::steady_clock::now() + kNewcomerWait, ""});
    }
    int refused = 0;
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < newcomers_.size();) {
        Newcomer &n = newcomers_[i];
        char buffer[512];
        ssize_t got;
        while ((got = recv(n.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0 && n.said.size() < 4096)
            n.said.append(buffer, size_t(got));
        bool asked = n.said.find('#') != std::string::npos;
        if (!asked && got != 0 && now < n.given_up) {
            ++i;
            continue;
        }
        write_all(n.fd, "+" + framed(kBusy));
        ::close(n.fd);
        newcomers_.erase(newcomers_.begin() + long(i));
        ++refused;
    }
    return refused;
}

// May be called again when already closed. Unread bytes are dropped so that the next connection
// does not begin with the old one's leftovers.
void GdbConnection::close() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
    inbox_.clear();
    inbox_at_ = 0;
}

void GdbConnection::adopt(int fd, bool acknowledging) {
    close();
    client_ = fd;
    acknowledging_ = acknowledging;
    skipping_ = false;
    last_sent_.clear();
    resends_ = 0;
}

void GdbConnection::wait(int ms) {
    // With a client, only it wakes the wait: newcomers are looked at
    // between waits (refuse_newcomers), not each time one knocks.
    pollfd p{connected() ? client_ : listener_, POLLIN, 0};
    if (inbox_at_ < inbox_.size()) ms = 0;
    poll(&p, 1, ms);
}

// Moves what the socket holds into the inbox; closes a connection gdb
// closed or reset.
void GdbConnection::fill() {
    if (inbox_at_ > 0 && inbox_at_ == inbox_.size()) {
        inbox_.clear();
        inbox_at_ = 0;
    }
    char buffer[4096];
    // Enough to hold the longest packet kept and a little more: a client
    // that sends faster than the stub parses waits in its socket.
    while (connected() && inbox_.size() - inbox_at_ < kMaxPacket + sizeof buffer) {
        ssize_t n = recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            if (inbox_at_ > kMaxPacket) {
                inbox_.erase(0, inbox_at_);
                inbox_at_ = 0;
            }
            inbox_.append(buffer, size_t(n));
            // Less than a bufferful: that was all there was (the next
            // take reads on).
            if (size_t(n) < sizeof buffer) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // Closed or reset: what already arrived is still served.
        ::close(client_);
        client_ = -1;
        return;
    }
}

bool GdbConnection::write(std::string_view data) {
    if (!connected()) return false;
    if (write_all(client_, data)) return true;
    close();
    return false;
}

GdbConnection::Got GdbConnection::take(std::string &payload) {
    fill();
    while (inbox_at_ < inbox_.size()) {
        std::string_view rest = std::string_view(inbox_).substr(inbox_at_);
        char c = rest[0];
        if (skipping_) {
            // The rest of an overlong packet, up to its checksum.
            size_t hash = rest.find('#');
            if (hash == std::string_view::npos || hash + 2 >= rest.size()) {
                inbox_at_ = hash == std::string_view::npos ? inbox_.size() : inbox_at_ + hash;
                return client_ >= 0 ? Got::Nothing : Got::Gone;
            }
            inbox_at_ += hash + 3;
            skipping_ = false;
            if (acknowledging_) write("-");
            continue;
        }
        if (c == '\x03') {
            inbox_at_++;
            return Got::Interrupt;
        }
        if (c == '-' && acknowledging_ && !last_sent_.empty()) {
            inbox_at_++;
            if (++resends_ <= kMaxResends) write(last_sent_);
            continue;
        }
        if (c != '$') {   // '+' and noise between packets
            inbox_at_++;
            continue;
        }
        size_t hash = rest.find('#');
        if (hash == std::string_view::npos || hash + 2 >= rest.size()) {
            if (rest.size() > kMaxPacket) {
                skipping_ = true;
                inbox_at_ = inbox_.size();
                continue;
            }
            break;   // the rest of it is still on its way
        }
        std::string_view body = rest.substr(1, hash - 1);
        unsigned sum = 0;
        for (char b : body) sum += uint8_t(b);
        int high = hex_digit(rest[hash + 1]), low = hex_digit(rest[hash + 2]);
        inbox_at_ += hash + 3;
        bool fits = body.size() < kMaxPacket;
        bool good = high >= 0 && low >= 0 && high * 16 + low == int(sum & 0xff) && fits;
        if (acknowledging_) write(good ? "+" : "-");
        if (good || (!acknowledging_ && fits)) {
            payload.assign(body);
            return Got::Packet;
        }
    }
    return connected() ? Got::Nothing : Got::Gone;
}

void GdbConnection::send(std::string_view payload) {
    last_sent_ = framed(payload);
    resends_ = 0;
    write(last_sent_);
}

bool GdbConnection::interrupt_waiting() {
    fill();
    // Acknowledgements before anything else are taken; packets (which
    // gdb does not send while the machine runs) are left for the next
    // hold, and a Ctrl-C after them is still seen.
    for (size_t at = inbox_at_; at < inbox_.size();) {
        char c = inbox_[at];
        if (c == '\x03') {
            if (at == inbox_at_) inbox_at_++;
            else inbox_.erase(at, 1);
            return true;
        }
        if (c == '$') {
            size_t hash = inbox_.find('#', at);
            if (hash == std::string::npos || hash + 2 >= inbox_.size()) return false;
            at = hash + 3;
            continue;
        }
        if (at == inbox_at_) {
            inbox_at_++;
            if (c == '-' && acknowledging_ && !last_sent_.empty() && ++resends_ <= kMaxResends) write(last_sent_);
        }
        ++at;
    }
    return false;
}

}  // namespace d7e
