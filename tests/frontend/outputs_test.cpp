// The machine's outputs and inputs as they really are: a pipe on standard
// input is a keyboard, a terminal on standard output never receives guest
// control bytes, a reader that goes away or a full disk is reported, and
// the stop signals end a run with everything written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "frontcheck_run.h"
#include "machine_run.h"

// Connects the machine to different kinds of standard streams: text given to run_machine, a
// pseudo-terminal from forkpty, and a bare pipe held by PipedMachine. What arrives at the far end
// is compared with what the guest wrote, while exit codes and the files left behind show how the
// run ended. Where a test reads a child's output to its end, it does so before waiting for the
// child, because a child blocked on a full pipe or terminal would never exit.
extern char **environ;

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id keeps test programs running side by side apart. Within one process the same stem
// gives the same path again, so files that exist at the same time need different stems.
fs::path temp_file(const std::string &stem) {
    return fs::temp_directory_path() / ("d7e-" + stem + "-" + std::to_string(getpid()));
}

TEST(PipeKeyboard, RunsEachLineAndStopsWhenInputEnds) {
    RunOptions input;
    input.input = "helloline\nexit\n";
    auto r = run_machine({"boot", "--headless"}, input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The shell echoes what it reads, so the transcript reads as typed.
    EXPECT_NE(r.out.find("$ helloline\nHello World!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$ exit\nExiting shell...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("machine: input ended\n"), std::string::npos) << r.err;
}

TEST(PipeKeyboard, EnterIsANewlineHoweverItIsSent) {
    RunOptions input;
    // The three ways to end a line: \r\n, \r alone and \n alone. Taking \r and \n as two Enters
    // would yield an empty line after "one", which the last check looks for.
    input.input = "one\r\ntwo\rthree\nexit\n";
    auto r = run_machine(frontcheck({}, {"echo"}), input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("got: one\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("got: two\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("got: three\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("got: \n"), std::string::npos) << "\\r\\n is one Enter\n" << r.out;
}

TEST(PipeKeyboard, TheSameInputGivesTheSameRun) {
    RunOptions input;
    input.input = "helloline\nls\nexit\n";
    input.trace = true;
    auto first = run_machine({"boot", "--headless"}, input);
    auto second = run_machine({"boot", "--headless"}, input);
    EXPECT_EQ(first.out, second.out);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both traces in full.
    EXPECT_TRUE(first.trace == second.trace) << "the trace differs between two runs";
}

// The machine in a pseudo-terminal: everything it writes on standard
// output and error, as the terminal receives it.
std::string run_in_terminal(const std::vector<std::string> &args, int &exit_code) {
    std::vector<std::string> all{machine_path()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv = exec_argv(all);
    int master = -1;
    // The child gets the terminal side as standard input, output and error, so both output streams
    // arrive mixed at master.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        // _exit leaves without running the exit handlers or flushing the buffers that fork copied
        // from the test program.
        _exit(127);
    }
    std::string out;
    char buf[4096];
    // On Linux, reading the master fails with EIO once the terminal side is closed everywhere, so
    // the end of output may show as -1 rather than 0; the loop stops on both.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(TerminalOutput, GuestControlBytesAreShownNotObeyed) {
    int exit_code = -1;
    std::string seen = run_in_terminal(frontcheck({"--headless"}, {"escapes"}), exit_code);
    EXPECT_EQ(exit_code, 5) << seen;   // its verdict fails
    // ESC is shown as ^[ and BEL as ^G. The 8-bit byte 0x9b becomes M-^[, since 0x9b less 0x80 is
    // 0x1b, which is ESC again.
    EXPECT_NE(seen.find("plain^[]0;title^G clip^[]52;c;ZXZpbA==^G ask^[[6n csiM-^[31m bell^G end\r"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("machine: FAIL label\\x1b[31mM-^[1m:"), std::string::npos) << seen;
    for (char c : seen) {
        // Where char is signed, 0x9b would be -101 and slip past the range check below, which
        // covers the 8-bit control bytes 0x80 to 0x9f.
        unsigned char b = static_cast<unsigned char>(c);
        EXPECT_FALSE(b == 0x1b || b == 0x07 || (b >= 0x80 && b < 0xa0))
            << "control byte " << int(b) << " reached the terminal:\n" << seen;
    }
}

// `./d7e boot | tee log`: output into a pipe, a person typing on the
// terminal. Keys are read one by one without the terminal's own echo
// (the shell echoes what it reads), and Ctrl-] leaves.
TEST(TerminalInput, IsReadKeyByKeyWhenOutputIsAPipe) {
    fs::path out = temp_file("typed-out");
    std::vector<std::string> all{machine_path(), "boot", "--store", store_path()};
    std::vector<char *> argv = exec_argv(all);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Only standard output moves to the file, which the test can reread from the start at any
        // time. Standard input and error stay on the pseudo-terminal, so master carries the
        // diagnostics and any echo by the terminal itself.
        dup2(fd, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto wait_for = [&](const std::string &text) {
        // Polls for at most 400 times 50 ms, about 20 seconds. The file is read once more after
        // the loop, so a timeout returns false instead of hanging the test.
        for (int i = 0; i < 400 && read_file(out).find(text) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return read_file(out).find(text) != std::string::npos;
    };
    EXPECT_TRUE(wait_for("$ ")) << read_file(out);
    // Typed only after the prompt has shown: keys sent earlier could meet a terminal that still
    // echoes them, and the echo check on err would then fail. Enter sends \r.
    ASSERT_EQ(write(master, "helloline\r", 10), 10);
    EXPECT_TRUE(wait_for("Hello World!")) << read_file(out);
    // 0x1d is the byte of Ctrl-]: the code of ], 0x5d, with its upper bits cleared.
    ASSERT_EQ(write(master, "\x1d", 1), 1);
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    EXPECT_NE(read_file(out).find("$ helloline\nHello World!\n"), std::string::npos) << read_file(out);
    EXPECT_EQ(err.find("helloline"), std::string::npos) << "the terminal did not echo the keys itself:\n" << err;
    EXPECT_NE(err.find("machine: left by the user"), std::string::npos) << err;
    fs::remove(out);
}

TEST(TerminalOutput, PipesAndFilesGetTheBytesAsWritten) {
    auto r = run_machine(frontcheck({}, {"escapes"}));
    // The literal is split after \x9b because a hex escape takes in every hex digit that follows;
    // unsplit, the 3 and 1 of "31m" would become part of the number.
    EXPECT_NE(r.out.find("plain\x1b]0;title\x07 clip\x1b]52;c;ZXZpbA==\x07 ask\x1b[6n csi\x9b" "31m bell\x07 end\r\n"),
              std::string::npos)
        << r.out;
}

// A child whose standard output is the write end of a pipe.
struct PipedMachine {
    pid_t pid = -1;
    int read_end = -1;
    // Every PipedMachine of one test process uses this same path, so two of them must not be alive
    // at once.
    fs::path err = temp_file("piped-err");

    PipedMachine(const std::vector<std::string> &args, bool non_blocking) {
        int fds[2];
        if (pipe(fds) != 0) return;
        // The flag belongs to the open pipe end, which the child shares through its duplicate, so
        // the machine's writes fail with EAGAIN when the pipe is full. The read end is separate
        // and still blocks.
        if (non_blocking) fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // If the child kept a copy of the read end, the pipe would still have a reader after the
        // test closed its own, and the machine would never notice that the reader had left.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> all{machine_path()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv = exec_argv(all);
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // While the parent holds a write end, reading never reaches the end of the pipe, even
        // after the child has exited.
        close(fds[1]);
        read_end = fds[0];
    }
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        // Adding 1000 keeps death by a signal apart from an exit code that mimics it: killed by
        // SIGPIPE (13) gives 1013, a normal exit with 128 + 13 gives 141.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    ~PipedMachine() {
        if (read_end >= 0) close(read_end);
        fs::remove(err);
    }
};

TEST(BrokenOutput, AReaderThatLeavesStopsTheMachineWithAStopLine) {
    fs::path trace = temp_file("closed-trace");
    // A million lines are far more than a pipe holds, so the machine is still writing when the
    // reader leaves.
    PipedMachine m(frontcheck({"--trace", trace.string()}, {"lines", "1000000"}), false);
    char buf[100];
    size_t got = 0;
    for (ssize_t n; got < sizeof buf && (n = read(m.read_end, buf + got, sizeof buf - got)) > 0;)
        got += size_t(n);
    ASSERT_EQ(got, sizeof buf);
    close(m.read_end);
    // Tells the destructor not to close the number again, which by then might belong to another
    // open file.
    m.read_end = -1;
    EXPECT_EQ(m.wait(), 141) << "as if SIGPIPE had ended it, but not killed by it";
    std::string err = read_file(m.err);
    EXPECT_NE(err.find("machine: standard output closed\n"), std::string::npos) << err;
    std::string t = read_file(trace);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), '\n') << "the trace ends with a whole line";
    fs::remove(trace);
}

TEST(BrokenOutput, ANonBlockingOutputLosesNothing) {
    // The lines come to 208890 bytes, more than the usual 64 KiB of a Linux pipe, so with the slow
    // reader the machine meets a full pipe and has to retry instead of dropping bytes.
    PipedMachine m(frontcheck({}, {"lines", "20000"}), true);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(m.read_end, buf, sizeof buf)) > 0;) {
        out.append(buf, size_t(n));
        std::this_thread::sleep_for(std::chrono::microseconds(50));   // a slow reader
    }
    EXPECT_EQ(m.wait(), 0) << read_file(m.err);
    size_t lines = std::count(out.begin(), out.end(), '\n');
    EXPECT_EQ(lines, 20000u);
    EXPECT_NE(out.find("line 19999\n"), std::string::npos);
}

class FullDisk : public ::testing::TestWithParam<const char *> {};

// /dev/full opens normally and fails each write with ENOSPC, so a check made before the run cannot
// catch it; the error appears when the output is written or flushed.
TEST_P(FullDisk, IsAFailureNotASuccess) {
    std::string option = GetParam();
    // The fixture logs lines and fails a verdict: 5 would be its code.
    auto r = run_machine(frontcheck({option, "/dev/full"}, {"verdicts"}));
    EXPECT_EQ(r.exit_code, 6) << r.err;
    EXPECT_NE(r.err.find("machine: could not write " + option + " /dev/full"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Files, FullDisk, ::testing::Values("--log", "--trace", "--screen"),
                         [](const auto &info) { return case_name(info.param); });

struct SignalCase {
    int signal;
    const char *name;
};

class StopSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StopSignal, StopsWithEveryFileComplete) {
    fs::path trace = temp_file("signal-trace"), screen = temp_file("signal-screen");
    PipedMachine m(frontcheck({"--trace", trace.string(), "--screen", screen.string()}, {"spin"}), false);
    // Started once it has said so.
    char buf[64];
    // Blocks until the first output arrives, so the signal reaches a machine that is running the
    // guest, not one that is still starting up.
    ASSERT_GT(read(m.read_end, buf, sizeof buf), 0);
    kill(m.pid, GetParam().signal);
    // An ordinary exit is required: for SIGINT (2) the machine must return 130, while being killed
    // by it would make wait() give 1002.
    EXPECT_EQ(m.wait(), 128 + GetParam().signal);
    std::string err = read_file(m.err);
    EXPECT_NE(err.find(std::string("machine: interrupted by ") + GetParam().name + "\n"), std::string::npos)
        << err;
    std::string t = read_file(trace);
    EXPECT_NE(t.find("print("), std::string::npos) << t;
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), '\n');
    auto lines = split_lines(read_file(screen));
    // All 25 rows are expected although the first already holds the program's text, so a screen
    // file cut short by the signal would fail here.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "spinning");
    fs::remove(trace);
    fs::remove(screen);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT"}, SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const auto &info) { return case_name(info.param.name); });

}  // namespace
}  // namespace d7e::test
