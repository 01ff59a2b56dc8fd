// The full-screen front end with a debugger and with its monitor, in a
// real terminal (tmux): where gdb holds the machine, with the console
// still drawn; the monitor's tasks, diagnostics, log and pause; the kill
// summary of a suite run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "machine_run.h"
#include "tmux_session.h"

namespace d7e::test {
namespace {

// gdb in batch mode in the background, its output thrown away; killed
// when the test is done with it.
class BackgroundGdb {
public:
    BackgroundGdb(int port, const std::vector<std::string> &commands) {
        std::vector<std::string> args{"gdb", "-batch", "-nx", "-ex", "set confirm off", "-ex",
                                      "target remote 127.0.0.1:" + std::to_string(port)};
        for (const std::string &c : commands) args.insert(args.end(), {"-ex", c});
        args.push_back(fixture_store_path() + "/gdbdemo");
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char *> argv = exec_argv(args);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~BackgroundGdb() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// gdbdemo in the full screen, stopped at its int3 by a gdb in the
// background that then holds it.
struct HeldAtInt3 {
    int port = free_port();
    Tmux t{80, 26, {"run", "--store", fixture_store_path(), "--gdb", std::to_string(port), "--gdb-wait",
                    "gdbdemo", "int3"}};
    std::unique_ptr<BackgroundGdb> gdb;
    HeldAtInt3() {
        t.wait_for("waiting for gdb");
        gdb = std::make_unique<BackgroundGdb>(port, std::vector<std::string>{"continue", "shell sleep 30"});
    }
};

// The program printed before it stopped at its int3: that stays on the
// screen, and the status line says who holds the machine and where.
TEST(TerminalDebugging, ShowsTheConsoleAndWhereGdbHoldsTheMachine) {
    HeldAtInt3 held;
    held.t.wait_for("held by gdb: thread 1 (gdbdemo) at ");
    std::string seen = held.t.wait_for("trap (gdbdemo.cpp:");
    EXPECT_NE(seen.find("before int3"), std::string::npos) << "the console is not drawn while held:\n" << seen;
    held.t.leave();
    held.t.wait_for("EXIT=0");
}

// A stop signal while gdb holds the machine: the stop line, and the
// terminal back in its own mode.
TEST(TerminalDebugging, SigtermWhileHeldGivesTheTerminalBack) {
    HeldAtInt3 held;
    held.t.wait_for("trap (gdbdemo.cpp:");
    kill(held.t.machine_pid(), SIGTERM);
    std::string seen = held.t.wait_for("EXIT=143");
    EXPECT_FALSE(held.t.alternate_screen()) << seen;
    EXPECT_NE(seen.find("machine: interrupted by SIGTERM"), std::string::npos) << seen;
}

// Once gdb lets the machine go, the status line no longer says it is held.
TEST(TerminalDebugging, TheHeldMessageClearsWhenTheMachineRunsOn) {
    int port = free_port();
    Tmux t(80, 26, {"boot", "--store", store_path(), "--gdb", std::to_string(port), "--gdb-wait"});
    t.wait_for("waiting for gdb");
    BackgroundGdb gdb(port, {"shell sleep 0.5", "continue"});
    t.wait_for("held by gdb: thread 1 (init)");
    std::string seen = t.wait_for("d7e-shell]$");
    auto lines = t.rows();
    ASSERT_EQ(lines.size(), 26u) << seen;
    EXPECT_EQ(lines[25].find("held by gdb"), std::string::npos) << seen;
    t.leave();
    t.wait_for("EXIT=0");
}

// Ctrl-] opens the monitor: the tasks with where each waits, every
// diagnostic in full (a kill report longer than a row, wrapped), the log,
// and a pause that holds back what was typed until it ends.
TEST(TerminalMonitor, ShowsTasksDiagnosticsAndLogAndPauses) {
    Tmux t(80, 26, {"boot", "--store", store_path()});
    t.wait_for("d7e-shell]$");
    t.type("strayref");
    t.key("Enter");
    t.wait_for("killed: page");
    t.key("C-]");
    t.wait_for("monitor | q leave | p pause | t tasks | d diagnostics | l log");
    t.type("t");
    std::string seen = t.wait_for("tasks and threads (");
    EXPECT_NE(seen.find("thread 1 of task 1 (init): waits in wait, at "), std::string::npos) << seen;
    EXPECT_NE(seen.find("(shell): waits in readline, at "), std::string::npos) << seen;
    t.key("Escape");
    t.key("C-]");
    t.type("d");
    seen = t.wait_for("diagnostics (");
    EXPECT_NE(seen.find("(strayref) killed: page fault at 0x31337000 (write, not present)"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("program_entry (entry.cpp:"), std::string::npos) << "the report is cut:\n" << seen;
    t.type("q");
    t.key("C-]");
    t.type("l");
    t.wait_for("host log, last lines (");
    t.type("q");
    t.key("C-]");
    t.type("p");
    t.wait_for("paused: Ctrl-] p resumes");
    t.type("helloline");
    t.key("Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(t.screen().find("$ helloline"), std::string::npos) << "the machine ran while paused:\n" << t.screen();
    t.key("C-]");
    t.type("p");
    t.wait_for("$ helloline");
    t.leave();
    t.wait_for("EXIT=0");
}

// A suite run with its deliberate kills ends with one line of counts.
TEST(TerminalMonitor, KillSummaryEndsASuiteRun) {
    Tmux t(100, 40, {"run", "--store", store_path(), "--clock", "virtual", "--kill-reports", "summary",
                     "suiterun", "-long"});
    std::string seen = t.wait_for("EXIT=0");
    std::string all = t.history();
    EXPECT_NE(all.find("machine: kills: 117 (strayref page fault x106"), std::string::npos) << all;
    EXPECT_NE(all.find("machine: verdicts: 791 pass, 0 fail"), std::string::npos) << all;
    EXPECT_EQ(all.find(") killed: "), std::string::npos) << all;
}

}  // namespace
}  // namespace d7e::test
