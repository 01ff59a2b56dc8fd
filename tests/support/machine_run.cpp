// Child-process runner for host tests and the benchmarks: output goes to files in a fresh
// temporary directory, which is read back and removed.
#include "machine_run.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs a program with its three standard streams tied to files in a new directory, waits for it to
// end, and returns what those files hold along with its exit status and resource use. run_machine
// builds on run_process: it adds options that point the log, screen and trace at a directory of
// its own, then reads them once the child is gone. With files instead of pipes, nothing has to
// drain the output while the child runs. Each directory lasts only until its function returns, so
// results are copied into strings first.
extern char **environ;

namespace d7e::test {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Matches whole words only: "--log=x" does not count as "--log".
bool has_option(const std::vector<std::string> &args, const std::string &name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "d7e-test-XXXXXX").string();
        // mkdtemp writes the real name over the X's in pattern, so path is taken from it
        // afterwards.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    ~TempDir() { std::error_code ignored; fs::remove_all(path, ignored); }
};

}  // namespace

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", and empty text gives no
// lines.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> MachineRun::log_lines() const { return split_lines(log); }
std::vector<std::string> MachineRun::screen_lines() const { return split_lines(screen); }
std::vector<std::string> MachineRun::trace_lines() const { return split_lines(trace); }

std::string machine_path() { return D7E_MACHINE_PATH; }
std::string store_path() { return D7E_STORE_PATH; }
std::string fixture_store_path() { return D7E_FIXTURE_STORE_PATH; }

std::vector<char *> exec_argv(std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

ProcessRun run_process(const std::vector<std::string> &args, const std::string &input) {
    TempDir dir;
    // The unnamed stream is closed at the end of this statement, so the input is complete on disk
    // before the child opens it.
    std::ofstream(dir.path / "in", std::ios::binary) << input;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir.path / "in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir.path / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir.path / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // exec_argv needs writable strings, and this copy must outlive raw, which points into it.
    std::vector<std::string> argv = args;
    std::vector<char *> raw = exec_argv(argv);

    pid_t pid = 0;
    int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);

    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this child, not a total over all children run so far.
    wait4(pid, &status, 0, &usage);
    ProcessRun run;
    // A child killed by signal 9 gives 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_all(dir.path / "out");
    run.err = read_all(dir.path / "err");
    run.peak_kib = usage.ru_maxrss;
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

MachineRun run_machine(const std::vector<std::string> &args, const RunOptions &options) {
    TempDir dir;
    // Options go right after the mode word so they precede the program.
    std::vector<std::string> argv{options.machine.empty() ? machine_path() : options.machine};
    // The mode word goes first, then the added options, then the rest: {"run", "idle"} becomes run
    // --log F --screen F --timeout 120 idle.
    auto rest = args.begin();
    if (rest != args.end()) argv.push_back(*rest++);
    if (!has_option(args, "--log")) argv.insert(argv.end(), {"--log", (dir.path / "log").string()});
    if (!has_option(args, "--screen")) argv.insert(argv.end(), {"--screen", (dir.path / "screen").string()});
    // A replayed or restored run has the timeout its recording holds.
    if (!has_option(args, "--timeout") && !has_option(args, "--replay") && !has_option(args, "--restore"))
        argv.insert(argv.end(), {"--timeout", "120"});
    if (options.trace) argv.insert(argv.end(), {"--trace", (dir.path / "trace").string()});
    argv.insert(argv.end(), rest, args.end());

    ProcessRun process = run_process(argv, options.input);
    MachineRun run;
    run.exit_code = process.exit_code;
    run.out = std::move(process.out);
    run.err = std::move(process.err);
    run.peak_kib = process.peak_kib;
    run.cpu_seconds = process.cpu_seconds;
    // Stays empty when the caller passed its own --log, since the file is then elsewhere; screen
    // works the same way.
    run.log = read_all(dir.path / "log");
    run.screen = read_all(dir.path / "screen");
    if (options.trace) run.trace = read_all(dir.path / "trace");
    return run;
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed port asks the system to choose one, and getsockname overwrites addr with the
    // choice.
    bool found = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                 getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0;
    if (fd >= 0) close(fd);
    if (!found) throw std::runtime_error("no free port");
    return ntohs(addr.sin_port);
}

}  // namespace d7e::test
