// The machine in the background with its outputs in files, gdb in the
// foreground; a free loopback port is found by binding port 0 first.
#include "gdb_session.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <stdexcept>
#include <thread>

#include "machine_run.h"
#include "scratch_dir.h"
#include "sdk_build.h"

namespace d7e::test {
namespace {

// Starts args with standard input from /dev/null and both outputs into
// the file output.
pid_t spawn(std::vector<std::string> args, const std::string &output, const std::string &errors) {
    pid_t pid = fork();
    if (pid == 0) {
        // With standard input on /dev/null, a child that reads it gets end of file at once and
        // cannot wait on the terminal of the test run.
        int in = open("/dev/null", O_RDONLY);
        int o = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // When both names are the same, as for gdb, one descriptor serves both streams, so they
        // share a file offset. Two separate opens would each write from their own offset and
        // overwrite each other's text.
        int e = errors == output ? o : open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> argv = exec_argv(args);
        execvp(argv[0], argv.data());
        // Reached when execvp fails. _exit leaves without running the exit handlers or flushing
        // the stdio buffers that fork copied from the test process, and finish then returns 127.
        _exit(127);
    }
    return pid;
}

// Waits for pid, killing it when it is not done after ticks tries 10 ms
// apart (two minutes); its exit code, -1 when it was killed.
int finish(pid_t pid, int ticks = 12000) {
    int status = 0;
    for (int i = 0;; ++i) {
        // WNOHANG makes waitpid return 0 while the child still runs, so the loop can count its
        // tries.
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (i == ticks) {
            kill(pid, SIGKILL);
            // The killed child still has to be reaped. This wait blocks, and the status it stores
            // says "signalled", which becomes -1 below.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Death by any signal gives -1, not just the SIGKILL sent above.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether text shows up in file within ticks tries 10 ms apart.
bool wait_for_text(const std::string &file, const std::string &text, int ticks = 6000) {
    // The file is read again from its start on each try, so text written before the call counts
    // too. The default of 6000 tries is about a minute.
    for (int i = 0; i < ticks; ++i) {
        if (read_text_file(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

namespace {

// The machine started with subcommand and its arguments (after the
// options), and gdb with symbols from symbol_file (none: gdb asks).
GdbSession session(const std::string &subcommand, const std::vector<std::string> &arguments,
                   const std::string &symbol_file, const std::vector<std::string> &commands,
                   const std::string &interrupt_when, const std::vector<std::string> &machine_options,
                   const std::string &programs) {
    ScratchDir dir;
    std::string port = std::to_string(free_port());
    std::vector<std::string> args{machine_path(), subcommand, "--headless", "--gdb", port, "--gdb-wait",
                                  "--store", programs};
    // The default limit is added only when the caller sets none. The machine's options go before
    // the arguments, because what follows the program's name belongs to the program.
    if (std::find(machine_options.begin(), machine_options.end(), "--timeout") == machine_options.end())
        args.insert(args.end(), {"--timeout", "120"});
    args.insert(args.end(), machine_options.begin(), machine_options.end());
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::string out = (dir.path / "out").string(), err = (dir.path / "err").string();
    std::string said = (dir.path / "gdb").string();
    pid_t machine = spawn(args, out, err);
    // The machine listens before it says that it waits.
    wait_for_text(err, "waiting for gdb");

    // gdb runs the -ex commands in order, so it is connected before the first of the caller's
    // commands. -batch makes it exit after the last one, and -nx keeps the user's init files from
    // changing the session.
    std::vector<std::string> gdb{"gdb", "-batch", "-nx", "-ex", "set confirm off", "-ex",
                                 "set pagination off", "-ex", "target remote 127.0.0.1:" + port};
    for (const std::string &c : commands) {
        gdb.push_back("-ex");
        gdb.push_back(c);
    }
    if (!symbol_file.empty()) gdb.push_back(symbol_file);
    pid_t debugger = spawn(gdb, said, said);
    // If the text never shows up, no SIGINT is sent and the session simply runs on to its end.
    if (!interrupt_when.empty() && wait_for_text(out, interrupt_when)) {
        // A SIGINT that reaches gdb before it waits on the running target
        // is lost: send it again while gdb has not reported the stop.
        for (int tries = 0; tries < 10; ++tries) {
            kill(debugger, SIGINT);
            // 200 tries are about two seconds for each SIGINT, so the ten rounds last some twenty
            // seconds at most.
            if (wait_for_text(said, "received signal SIGINT", 200)) break;
        }
    }
    finish(debugger);

    GdbSession s;
    s.gdb = read_text_file(said);
    // Each output is read after its writer has ended: gdb's above, the machine's two files below.
    // Read earlier, they could lack their last lines.
    s.machine_exit = finish(machine);
    s.machine_out = read_text_file(out);
    s.machine_err = read_text_file(err);
    return s;
}

}  // namespace

GdbSession debug_session(const std::vector<std::string> &program,
                         const std::vector<std::string> &commands, const std::string &interrupt_when,
                         const std::vector<std::string> &machine_options, const std::string &store,
                         bool told_the_file) {
    // program[0] is both the name the machine runs and the file in the store that gdb takes
    // symbols from, so program must not be empty when told_the_file is set.
    std::string programs = store.empty() ? fixture_store_path() : store;
    return session("run", program, told_the_file ? programs + "/" + program[0] : "", commands,
                   interrupt_when, machine_options, programs);
}

GdbSession debug_boot_session(const std::vector<std::string> &commands,
                              const std::string &interrupt_when,
                              const std::vector<std::string> &machine_options) {
    return session("boot", {}, "", commands, interrupt_when, machine_options, store_path());
}

int connect_to(const std::string &port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(std::stoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot reach the stub");
    // After ten silent seconds recv fails instead of blocking, and the receive loops treat that
    // like a closed line. A stub that never answers thus fails a test rather than hanging it.
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

StubLine::StubLine(const std::vector<std::string> &program, const std::vector<std::string> &options,
                   bool connect_now, bool hold_first)
    : port_(std::to_string(free_port())) {
    std::vector<std::string> args{machine_path(), "run", "--headless", "--store", fixture_store_path()};
    if (hold_first) args.push_back("--gdb-wait");
    bool timed = false, placed = false;
    for (std::string o : options) {
        timed = timed || o == "--timeout";
        placed = placed || o == "--gdb";
        // Lets a caller choose the form of the address but not the port: with port_ "40000",
        // ":{port}" becomes ":40000". connect() uses port_, so an address without the placeholder
        // would not be reached.
        if (size_t at = o.find("{port}"); at != std::string::npos) o.replace(at, 6, port_);
        args.push_back(o);
    }
    if (!timed) args.insert(args.end(), {"--timeout", "60"});
    if (!placed) args.insert(args.end(), {"--gdb", port_});
    args.insert(args.end(), program.begin(), program.end());
    std::string err = (dir_.path / "err").string();
    std::string out = (dir_.path / "out").string();
    machine_ = spawn(args, out, err);
    // A machine that is not held prints no waiting message. The first line end in the program's
    // output shows instead that it is running.
    if (hold_first)
        wait_for_text(err, "waiting for gdb");
    else
        wait_for_text(out, "\n");
    if (connect_now) connect();
}

void StubLine::connect() { socket_ = connect_to(port_); }

// The caller owns the returned descriptor and closes it; hang_up touches only socket_.
int StubLine::connect_another() const { return connect_to(port_); }

void StubLine::hang_up() {
    if (socket_ >= 0) close(socket_);
    // Makes a second call harmless, such as the destructor's after a test has hung up itself.
    socket_ = -1;
}

int StubLine::machine_exit() {
    // -2 stands for "not collected yet"; finish returns -1 or an exit code from 0 up, so the two
    // cannot be confused. A child can be reaped just once, so the result is kept for later calls.
    // 2000 tries are about twenty seconds.
    if (exit_ == -2) exit_ = finish(machine_, 2000);
    return exit_;
}

std::string StubLine::machine_errors() const { return read_text_file((dir_.path / "err").string()); }
std::string StubLine::machine_output() const { return read_text_file((dir_.path / "out").string()); }

StubLine::~StubLine() {
    hang_up();
    // Once the exit code is collected the pid is no longer ours and may belong to another process,
    // so it must not be signalled.
    if (exit_ == -2) {
        kill(machine_, SIGKILL);
        finish(machine_);
    }
}

// The checksum is the sum of the payload's bytes modulo 256, as two hex digits: "vCont;c" adds up
// to 680, or 0x2a8, which gives "$vCont;c#a8". The payload goes in unescaped, so it must not hold
// '$', '#' or '}' as data.
std::string packet(const std::string &payload) {
    unsigned sum = 0;
    for (char c : payload) sum += uint8_t(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
    return "$" + payload + tail;
}

void StubLine::send(const std::string &bytes) {
    for (size_t done = 0; done < bytes.size();) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed line into an error, and so into the exception, where SIGPIPE would end the test
        // process.
        ssize_t n = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("the stub closed the line");
        done += size_t(n);
    }
}

// Starts with what receive_packet left over. The text must end exactly with until, so bytes that
// arrive behind it in the same read keep the loop going. On a closed or silent line it returns
// what has come so far.
std::string StubLine::receive_until(const std::string &until) {
    std::string got = std::move(pending_);
    pending_.clear();
    char buffer[4096];
    while (!got.ends_with(until)) {
        ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

std::string StubLine::receive_packet() {
    std::string got = std::move(pending_);
    pending_.clear();
    char buffer[4096];
    while (true) {
        size_t hash = got.find('#');
        // A packet is complete once both checksum digits after '#' are there. Acknowledgements in
        // front stay in the result: "+$aa#c2+$bb#c4" read at once returns "+$aa#c2" and keeps
        // "+$bb#c4" for the next call.
        if (hash != std::string::npos && hash + 2 < got.size()) {
            pending_ = got.substr(hash + 3);
            return got.substr(0, hash + 3);
        }
        ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
        // A closed line or ten silent seconds give an empty string, and the part of a packet read
        // so far is dropped.
        if (n <= 0) return "";
        got.append(buffer, size_t(n));
    }
}

int marked_line(const std::string &file, const std::string &marker) {
    std::string text = read_text_file(file);
    size_t at = text.find("MARK " + marker);
    if (at == std::string::npos) throw std::runtime_error(marker + " not in " + file);
    return 1 + int(std::count(text.begin(), text.begin() + long(at), '\n'));
}

void expect_in_order(const std::string &output, const std::vector<std::string> &patterns) {
    size_t from = 0;
    for (const std::string &p : patterns) {
        std::smatch m;
        // The search sees only what follows the previous match, so matches cannot overlap, and a
        // '^' can match right where the last one ended.
        std::string rest = output.substr(from);
        if (!std::regex_search(rest, m, std::regex(p))) {
            ADD_FAILURE() << "missing, after what came before: " << p << "\n--- gdb said:\n" << output;
            return;
        }
        // The position is relative to rest, so it is added to from rather than assigned.
        from += size_t(m.position(0) + m.length(0));
    }
}

}  // namespace d7e::test
