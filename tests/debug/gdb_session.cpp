// The machine in the background with its outputs in files, gdb in the
// foreground; a free loopback port is found by binding port 0 first.
#include "gdb_session.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <thread>

#include "machine_run.h"
#include "scratch_dir.h"
#include "sdk_build.h"

namespace d7e::test {
namespace {

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        throw std::runtime_error("no free port");
    close(fd);
    return ntohs(addr.sin_port);
}

std::string quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

GdbSession debug_session(const std::vector<std::string> &program,
                         const std::vector<std::string> &commands, int interrupt_after_ms) {
    ScratchDir dir;
    std::string port = std::to_string(free_port());
    std::vector<std::string> args{machine_path(), "run", "--headless", "--timeout", "120",
                                  "--gdb", port, "--gdb-wait", "--store", fixture_store_path()};
    args.insert(args.end(), program.begin(), program.end());
    std::string out = (dir.path / "out").string(), err = (dir.path / "err").string();

    pid_t machine = fork();
    if (machine == 0) {
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The machine listens before it says that it waits.
    for (int i = 0; i < 1000 && read_text_file(err).find("waiting for gdb") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::string command = "timeout 120 gdb -batch -nx -ex 'set confirm off' -ex 'set pagination off'"
                          " -ex " + quoted("target remote 127.0.0.1:" + port);
    for (const std::string &c : commands) command += " -ex " + quoted(c);
    command += " " + quoted(fixture_store_path() + "/" + program[0]) + " </dev/null 2>&1";
    if (interrupt_after_ms > 0)
        command = "(" + command + ") & gdb=$!; sleep " + std::to_string(interrupt_after_ms / 1000.0) +
                  "; kill -INT $gdb; wait $gdb";
    GdbSession s;
    s.gdb = tool_output(command);

    int status = 0;
    for (int i = 0; i < 3000; ++i) {
        if (waitpid(machine, &status, WNOHANG) == machine) break;
        if (i == 2999) {
            kill(machine, SIGKILL);
            waitpid(machine, &status, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    s.machine_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    s.machine_out = read_text_file(out);
    s.machine_err = read_text_file(err);
    return s;
}

}  // namespace d7e::test
