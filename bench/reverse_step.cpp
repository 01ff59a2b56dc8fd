/*
 * Starts a machine process, connects to its debugger stub over loopback TCP and times reverse
 * steps in gdb's remote protocol. The function spawns the process, then a Line carries the
 * packets: a greeting, a continue, an interrupt after the run time, and one timed request per
 * step. Replies carry no mark of the request they belong to, so each must be read before the next
 * request is sent. Whether the exchange succeeds or throws, the child is reaped before the
 * function is left.
 */
#include "reverse_step.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "debug/gdb_connection.h"
#include "machine_run.h"

namespace d7e::bench {
namespace {

// Owns the socket and keeps received bytes in pending_ until they make up a whole packet, since
// TCP may split or join packets.
class Line {
public:
    explicit Line(int port) {
        // The machine needs time to start listening, so up to 200 tries are made with 25 ms
        // pauses, about 5 s in all. Each try takes a new socket, because one whose connect failed
        // cannot be relied on for another.
        for (int i = 0; i < 200 && fd_ < 0; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(uint16_t(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                // As gdb does: no packet waits for the acknowledgement of the one before.
                int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                fd_ = fd;
            } else {
                close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        if (fd_ < 0) throw std::runtime_error("the machine's stub never listened");
    }
    ~Line() {
        if (fd_ >= 0) close(fd_);
    }
    void send(const std::string &bytes) {
        // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end
        // the whole benchmark by default.
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
            throw std::runtime_error("the machine's stub went away");
    }
    // The next packet's payload, acknowledging it; throws after 30 s.
    std::string packet() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            size_t start = pending_.find('$');
            size_t hash = start == std::string::npos ? start : pending_.find('#', start);
            // A packet is complete once the two checksum digits after '#' are in. With "+$T05#b9",
            // start is 1, hash is 5 and all 8 bytes are needed; the payload is "T05", and the
            // leading acknowledgement is erased along with the packet.
            if (hash != std::string::npos && pending_.size() >= hash + 3) {
                std::string payload = pending_.substr(start + 1, hash - start - 1);
                pending_.erase(0, hash + 3);
                send("+");
                return payload;
            }
            pollfd p{fd_, POLLIN, 0};
            // Each poll waits at most a second, so the deadline is looked at again even when
            // nothing arrives.
            if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 1000) < 0)
                throw std::runtime_error("the machine's stub did not answer");
            char buf[4096];
            ssize_t n = p.revents ? recv(fd_, buf, sizeof buf, 0) : 0;
            if (p.revents && n <= 0) throw std::runtime_error("the machine's stub closed the line");
            if (n > 0) pending_.append(buf, size_t(n));
        }
    }
    std::string ask(const std::string &payload) {
        send(framed(payload));
        return packet();
    }

private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace

std::vector<double> reverse_step_seconds(const std::vector<std::string> &argv, int port, double run_seconds,
                                         int steps) {
    std::vector<std::string> args = argv;
    std::vector<char *> exec = test::exec_argv(args);
    pid_t machine = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&machine, exec[0], &actions, nullptr, exec.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    std::vector<double> took;
    try {
        Line line(port);
        line.ask("qSupported:swbreak+");
        // Sent without waiting for a packet, because the stub answers a continue only when the
        // machine stops.
        line.send(framed("c"));
        std::this_thread::sleep_for(std::chrono::duration<double>(run_seconds));
        // The interrupt is a bare byte, not a framed packet.
        line.send("\x03");
        line.packet();   // the stop
        for (int i = 0; i < steps; ++i) {
            auto start = std::chrono::steady_clock::now();
            std::string reply = line.ask("bs");
            took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            // A stop reply starts with 'T'; "replaylog" in it says the recorded history has run
            // out, so no step was made and its time must not count.
            if (reply.empty() || reply[0] != 'T' || reply.find("replaylog") != std::string::npos)
                throw std::runtime_error("a reverse step was answered " + reply);
        }
        line.send(framed("k"));
    } catch (...) {
        // Kills and reaps the child before passing the error on, so neither a running machine nor
        // a zombie is left behind.
        kill(machine, SIGKILL);
        waitpid(machine, nullptr, 0);
        throw;
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // WNOHANG gives 0 while the child still runs. It has 10 s to end after the kill request, then
    // SIGKILL and a blocking wait finish it.
    while (waitpid(machine, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(machine, SIGKILL);
            waitpid(machine, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return took;
}

}  // namespace d7e::bench
