// Going back under the system's gdb in batch mode: reverse-stepi and
// stepi again land on the same registers, reverse-continue goes back to
// the previous breakpoint hit and to the write a watchpoint watches (a
// stray pointer at the bottom of a deep call chain, found after the
// crash it causes), reverse-finish and reverse-next come from those, and
// going back past the start of the run stops there and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>


#include "gdb_session.h"
#include "machine_run.h"
#include "sdk_build.h"
#include "scratch_dir.h"
#include "tmux_session.h"

namespace d7e::test {
namespace {

const std::string kSource = std::string(D7E_SOURCE_DIR) + "/tests/debug/guest/reversedemo.cpp";

std::string line(const std::string &marker) { return std::to_string(marked_line(kSource, marker)); }

// What gdb printed between two echoed markers.
std::string between(const std::string &output, const std::string &from, const std::string &to) {
    size_t a = output.find(from), b = output.find(to);
    if (a == std::string::npos || b == std::string::npos || b < a) return "";
    return output.substr(a + from.size(), b - a - from.size());
}

TEST(GdbReverse, ReverseStepiThenStepiReturnsToTheSameRegisters) {
    GdbSession s = debug_session({"reversedemo"},
                                 {"break tick", "continue", "continue", "continue", "stepi", "stepi",
                                  "echo =A=\\n", "info registers", "echo =B=\\n", "reverse-stepi", "reverse-stepi",
                                  "print $pc == (char *) &'(anonymous namespace)::tick' + 6", "stepi", "stepi",
                                  "echo =C=\\n", "info registers", "echo =D=\\n",
                                  "reverse-continue", "print i", "reverse-continue", "print i", "kill"});
    std::string forward = between(s.gdb, "=A=", "=B="), again = between(s.gdb, "=C=", "=D=");
    EXPECT_NE(forward.find("eip"), std::string::npos) << s.gdb;
    EXPECT_EQ(forward, again) << s.gdb;
    // Back at the breakpoint of the same call, then at the call before.
    expect_in_order(s.gdb, {"Breakpoint 1, .*tick \\(i=2\\)", "\\$1 = true", "=D=",
                            "Breakpoint 1, .*tick \\(i=2\\)", "\\$2 = 2",
                            "Breakpoint 1, .*tick \\(i=1\\)", "\\$3 = 1"});
}

TEST(GdbReverse, WatchpointGoesBackFromTheCrashToTheStrayWrite) {
    GdbSession s = debug_session({"reversedemo"},
                                 {"continue", "watch target", "reverse-continue", "bt", "reverse-finish", "kill"});
    expect_in_order(s.gdb, {"SIGSEGV", "reversedemo.cpp:" + line("crash"),
                            "Hardware watchpoint 1: target",
                            "Old value = .*0x10\\s+New value = .*<counter>",
                            "level5 .*reversedemo.cpp:" + line("stray write"),
                            "#0 .*level5", "#1 .*level4", "#2 .*level3 .*:" + line("level3 call"), "#3 .*level2",
                            "#4 .*level1", "#5 .*main \\(\\) at .*reversedemo.cpp:" + line("main call"),
                            "\\n0x[0-9a-f]+ in .*level4 \\(slot="});
}

// The same with the watchpoint set first: forward it stops right after
// the write, then at the crash; going back from the crash it stops at the
// write again, before it.
TEST(GdbReverse, WatchpointSetFirstGoesBackFromTheCrashToTheWrite) {
    GdbSession s = debug_session({"reversedemo"}, {"watch target", "continue", "continue", "reverse-continue",
                                                   "bt", "kill"});
    expect_in_order(s.gdb, {"Hardware watchpoint 1: target", "Old value = .*<counter>\\s+New value = .*0x10",
                            "level5 \\(slot=", "SIGSEGV",
                            "reversedemo.cpp:" + line("crash"), "Hardware watchpoint 1: target",
                            "Old value = .*0x10\\s+New value = .*<counter>",
                            "level5 .*reversedemo.cpp:" + line("stray write"), "#0 .*level5", "#1 .*level4",
                            "#5 .*main \\(\\) at .*reversedemo.cpp:" + line("main call")});
}

TEST(GdbReverse, ReverseNextStepsBackOverAWholeCallChain) {
    int after = std::stoi(line("main call")) + 1;
    GdbSession s = debug_session({"reversedemo"},
                                 {"break reversedemo.cpp:" + std::to_string(after), "continue", "print target",
                                  "reverse-next", "print target", "kill"});
    expect_in_order(s.gdb, {"Breakpoint 1, main", "\\$1 = .*0x10", line("main call") + "\\s+level1\\(stray, 0\\);",
                            "\\$2 = .*<counter>"});
}

// Past the start of the run the machine stays there, says so, and goes
// on as it would have.
TEST(GdbReverse, GoingBackPastTheStartSaysSoAndRunsOn) {
    GdbSession s = debug_session({"reversedemo"},
                                 {"reverse-stepi", "break tick", "continue", "reverse-continue", "continue",
                                  "print i", "delete", "continue"});
    expect_in_order(s.gdb, {"No more reverse-execution history", "Breakpoint 1, .*tick \\(i=0\\)",
                            "No more reverse-execution history", "Breakpoint 1, .*tick \\(i=0\\)", "\\$1 = 0",
                            "SIGSEGV"});
}

// Going back runs every task and thread on as it ran: into a forked
// child, back across the fork and an exec to the start, in a task of two
// threads.
TEST(GdbReverse, AcrossAForkAndAnExec) {
    GdbSession fork = debug_session({"gdbdemo", "fork"},
                                    {"break in_child", "continue", "reverse-stepi", "bt 1", "stepi",
                                     "reverse-continue", "continue", "print n", "kill"});
    expect_in_order(fork.gdb, {"hit Breakpoint 1.*in_child \\(n=2\\)", "#0 .*in_child \\(n=2\\)",
                               "No more reverse-execution history", "hit Breakpoint 1.*in_child \\(n=2\\)",
                               "\\$1 = 2"});
    GdbSession exec = debug_session({"gdbdemo", "exec"},
                                    {"break twice", "continue", "continue", "print x", "reverse-continue",
                                     "print x", "reverse-continue", "continue", "print x", "kill"},
                                    "", {}, "", false);
    expect_in_order(exec.gdb, {"executing new program", "Breakpoint 1, .*twice \\(x=0\\)",
                               "Breakpoint 1, .*twice \\(x=1\\)", "\\$1 = 1",
                               "Breakpoint 1, .*twice \\(x=0\\)", "\\$2 = 0",
                               "No more reverse-execution history", "executing new program",
                               "Breakpoint 1, .*twice \\(x=0\\)", "\\$3 = 0"});
    EXPECT_EQ(exec.gdb.find("runs gdbdemo\nmachine: task 1 (gdbdemo) runs gdbdemo"), std::string::npos)
        << "an exec gone back over is told once: " << exec.gdb;
}

// In a booted system: from the program the shell started back to the
// shell's start and init's, across the shell's fork and exec, and on again.
TEST(GdbReverse, AcrossTheShellsForkAndExecInABootedSystem) {
    GdbSession s = debug_boot_session({"break main", "continue", "continue", "continue", "reverse-continue",
                                       "reverse-continue", "continue", "continue", "bt 1", "delete", "continue"},
                                      "", {"--type", "helloline"});
    expect_in_order(s.gdb, {"\"init\" hit Breakpoint 1\\.1, main", "\"shell\" hit Breakpoint", "\"helloline\" hit Breakpoint",
                            "\"shell\" hit Breakpoint", "\"init\" hit Breakpoint 1\\.1, main",
                            "\"shell\" hit Breakpoint", "\"helloline\" hit Breakpoint",
                            "#0 +main .* at .*/helloline\\.cpp:", "machine: task 4 \\(helloline\\) ended with status 0"});
    EXPECT_NE(s.machine_out.find("[d7e-shell]$ helloline"), std::string::npos) << s.machine_out;
}

// The full-screen front end shows the screen of the moment gone back to,
// not what the machine that went back had drawn.
TEST(GdbReverse, TheTerminalShowsTheScreenOfTheMomentGoneBackTo) {
    ScratchDir dir;
    std::string port = std::to_string(free_port());
    Tmux tmux(100, 30, {"run", "--clock", "virtual", "--gdb", port, "--gdb-wait", "--store", fixture_store_path(),
                        "reversedemo"});
    tmux.wait_for("waiting for gdb");
    std::string later = (dir.path / "later").string(), start = (dir.path / "start").string();
    ProcessRun gdb = run_process({"/usr/bin/gdb", "-batch", "-nx", "-ex", "target remote 127.0.0.1:" + port, "-ex",
                                  "break reversedemo.cpp:" + line("main call"), "-ex", "continue", "-ex",
                                  "shell " + tmux.capture_command() + " > " + later, "-ex", "reverse-continue",
                                  "-ex", "shell " + tmux.capture_command() + " > " + start, "-ex", "kill",
                                  fixture_store_path() + "/reversedemo"});
    EXPECT_NE(read_text_file(later).find("counter 10"), std::string::npos) << read_text_file(later) << gdb.out;
    std::string at_start = read_text_file(start);
    EXPECT_NE(at_start.find("held by gdb: thread 1 (reversedemo) at program_entry"), std::string::npos)
        << at_start << gdb.out;
    EXPECT_EQ(at_start.find("counter 10"), std::string::npos) << "drawn before it was printed:\n" << at_start;
}

// On a pipe, what the program printed before the moment gone back to is
// not printed again as the machine runs on to where it was.
TEST(GdbReverse, OutputOnAPipeIsNotWrittenAgain) {
    std::string port = std::to_string(free_port());
    ProcessRun gdb;
    std::thread debugger([&] {
        for (int tries = 0; tries < 200; ++tries) {
            gdb = run_process({"/usr/bin/gdb", "-batch", "-nx", "-ex", "target remote 127.0.0.1:" + port, "-ex",
                               "break reversedemo.cpp:" + line("main call"), "-ex", "continue", "-ex",
                               "reverse-continue", "-ex", "continue", "-ex", "kill",
                               fixture_store_path() + "/reversedemo"});
            if (gdb.out.find("Connection refused") == std::string::npos &&
                gdb.err.find("Connection refused") == std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::string command;
    for (const std::string &word : {machine_path(), std::string("run"), std::string("--headless"),
                                    std::string("--timeout"), std::string("60"), std::string("--gdb"), port,
                                    std::string("--gdb-wait"), std::string("--store"), fixture_store_path(),
                                    std::string("reversedemo")})
        command += shell_quote(word) + " ";
    ProcessRun machine = run_process({"/bin/sh", "-c", command + "| cat"});
    debugger.join();
    EXPECT_NE(gdb.out.find("No more reverse-execution history"), std::string::npos) << gdb.out << gdb.err;
    EXPECT_EQ(machine.out, "counter 10\n") << machine.err;
}

// Going back over an int3 gdb was stopped at going forward holds there
// no more; forward again, it stops there again.
TEST(GdbReverse, GoesBackOverAnInt3) {
    GdbSession s = debug_session({"gdbdemo", "int3"},
                                 {"break trap", "continue", "continue", "next", "reverse-continue", "bt 1",
                                  "continue", "continue"});
    expect_in_order(s.gdb, {"Breakpoint 1, .*trap \\(\\)", "SIGTRAP", "Breakpoint 1, .*trap \\(\\)",
                            "#0 .*trap \\(\\)", "SIGTRAP", "exited normally"});
    size_t traps = 0;
    for (size_t at = s.gdb.find("received signal SIGTRAP"); at != std::string::npos;
         at = s.gdb.find("received signal SIGTRAP", at + 1))
        ++traps;
    EXPECT_EQ(traps, 2u) << "going back stopped at the int3 too:\n" << s.gdb;
}

TEST(GdbReverse, StepsBackInATaskOfTwoThreads) {
    GdbSession s = debug_session({"gdbdemo", "threads"},
                                 {"break both_running", "continue", "stepi", "stepi", "echo =A=\\n",
                                  "info registers", "echo =B=\\n", "reverse-stepi", "reverse-stepi", "stepi",
                                  "stepi", "echo =C=\\n", "info registers", "echo =D=\\n", "info threads", "kill"});
    std::string forward = between(s.gdb, "=A=", "=B="), again = between(s.gdb, "=C=", "=D=");
    EXPECT_NE(forward.find("eip"), std::string::npos) << s.gdb;
    EXPECT_EQ(forward, again) << s.gdb;
    expect_in_order(s.gdb, {"=D=", "both_running", "Thread 1.2 .* in sleep"});
}

}  // namespace
}  // namespace d7e::test
