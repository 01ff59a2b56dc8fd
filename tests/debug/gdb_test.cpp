// The machine's gdb stub, driven by the system's gdb in batch mode the way
// a user drives it: breakpoints, stepping, locals, the stack, registers and
// memory, every thread of every task, a breakpoint in a forked child, a
// crash and an int3 stopping in gdb, and a detach that lets the run finish
// as it would have without gdb.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "gdb_session.h"
#include "machine_run.h"
#include "scratch_dir.h"
#include "sdk_build.h"

namespace d7e::test {
namespace {

const std::string kSource = std::string(D7E_SOURCE_DIR) + "/tests/debug/guest/gdbdemo.cpp";

int line_of(const std::string &marker) { return marked_line(kSource, marker); }

std::string line(const std::string &marker) { return std::to_string(line_of(marker)); }

TEST(Gdb, BreakContinueNextPrintBacktraceRegistersAndStack) {
    GdbSession s = debug_session({"gdbdemo"}, {"break twice", "continue", "bt", "next",
                                               "print doubled", "info registers", "x/4wx $esp",
                                               "x/4wx 0", "delete", "continue"});
    expect_in_order(s.gdb, {
        "Breakpoint 1 at 0x[0-9a-f]+: file .*gdbdemo.cpp, line " + line("twice body"),
        "Breakpoint 1, .*twice \\(x=0\\) at .*gdbdemo.cpp:" + line("twice body"),
        "#0 +.*twice \\(x=0\\) at .*gdbdemo.cpp:" + line("twice body"),
        "#1 +0x[0-9a-f]+ in .*count \\(\\) at .*gdbdemo.cpp",
        "#2 +0x[0-9a-f]+ in main \\(argc=1, argv=0x[0-9a-f]+\\) at .*gdbdemo.cpp",
        std::to_string(line_of("twice body") + 1) + "\\s+return doubled;",
        "\\$1 = 0",
        "eax +0x[0-9a-f]+",
        "esp +0xbf[0-9a-f]+",
        "eip +0x[0-9a-f]+ +0x[0-9a-f]+ <.*twice",
        "eflags +0x[0-9a-f]+ +\\[ .*IF.* \\]",
        "cs +0x1b",
        "0xbf[0-9a-f]+:\\s+0x[0-9a-f]{8}\\s+0x[0-9a-f]{8}\\s+0x[0-9a-f]{8}\\s+0x[0-9a-f]{8}",
        "Cannot access memory at address 0x0",
        "exited with code 06",
    });
    EXPECT_EQ(s.machine_out, "total 6\n");
    EXPECT_EQ(s.machine_exit, 1) << s.machine_err;
}

// gdb told nothing but where the machine listens reads the program's
// symbols from the store itself.
TEST(Gdb, FindsTheProgramsSymbolsWithoutBeingToldTheFile) {
    GdbSession s = debug_session({"gdbdemo"}, {"break twice", "continue", "bt 1", "kill"}, "", {}, "",
                                 false);
    expect_in_order(s.gdb, {"Reading symbols from .*/gdbdemo",
                            "Breakpoint 1 at 0x[0-9a-f]+: file .*gdbdemo.cpp, line " + line("twice body"),
                            "#0 +.*twice \\(x=0\\) at .*gdbdemo.cpp:" + line("twice body")});
}

TEST(Gdb, DetachLetsTheRunFinishAsWithoutGdb) {
    MachineRun plain = run_machine({"run", "--headless", "--store", fixture_store_path(), "gdbdemo"});
    GdbSession s = debug_session({"gdbdemo"}, {"break twice", "continue", "continue", "detach"});
    expect_in_order(s.gdb, {"Breakpoint 1, .*twice \\(x=0\\)", "Breakpoint 1, .*twice \\(x=1\\)",
                            "\\[Inferior 1 \\(process 1\\) detached\\]"});
    EXPECT_EQ(s.machine_out, plain.out);
    EXPECT_EQ(s.machine_exit, plain.exit_code) << s.machine_err;
    EXPECT_NE(s.machine_err.find("machine: gdbdemo exited with status 6"), std::string::npos)
        << s.machine_err;
}

TEST(Gdb, WritingALocalChangesWhatTheProgramComputes) {
    GdbSession s = debug_session({"gdbdemo"}, {"break twice", "continue", "set var x = 10",
                                               "print x", "delete", "continue"});
    expect_in_order(s.gdb, {"Breakpoint 1, .*twice \\(x=0\\)", "\\$1 = 10",
                            "exited with code 032"});
    EXPECT_EQ(s.machine_out, "total 26\n");
}

TEST(Gdb, BreakpointsLeaveTheProgramsCodeAsItIs) {
    MachineRun plain = run_machine({"run", "--headless", "--store", fixture_store_path(), "gdbdemo",
                                    "selfread"});
    GdbSession s = debug_session({"gdbdemo", "selfread"}, {"break twice", "continue", "continue"});
    expect_in_order(s.gdb, {"Breakpoint 1, .*twice \\(x=1\\)", "exited with code 02"});
    EXPECT_EQ(s.machine_out, plain.out) << "the program saw other bytes of its code under gdb";
    EXPECT_FALSE(plain.out.empty());
}

// The virtual clock stands still while gdb holds the machine: every call
// happens at the same tick as without gdb, however long the holds last.
TEST(Gdb, HoldsDoNotMoveTheVirtualClock) {
    ScratchDir dir;
    std::string plain_trace = (dir.path / "plain").string(), held_trace = (dir.path / "held").string();
    MachineRun plain = run_machine({"run", "--headless", "--clock", "virtual", "--trace", plain_trace,
                                    "--store", fixture_store_path(), "gdbdemo"});
    GdbSession s = debug_session({"gdbdemo"}, {"break twice", "continue", "shell sleep 0.3",
                                               "continue", "next", "shell sleep 0.3", "continue",
                                               "delete", "continue"},
                                 "", {"--clock", "virtual", "--trace", held_trace});
    expect_in_order(s.gdb, {"twice \\(x=2\\)", "exited with code 06"});
    EXPECT_EQ(read_text_file(held_trace), read_text_file(plain_trace));
    EXPECT_FALSE(read_text_file(plain_trace).empty());
}

// gdb hears of the exec, reads the program again, sets its breakpoints in
// it and lets the run go on by itself.
TEST(Gdb, ExecIsReportedAndTheRunGoesOn) {
    GdbSession s = debug_session({"gdbdemo", "exec"}, {"break twice", "continue", "delete", "continue"});
    expect_in_order(s.gdb, {"machine: task 1 \\(gdbdemo\\) runs gdbdemo",
                            "process 1 is executing new program: .*/gdbdemo",
                            "Breakpoint 1, .*twice \\(x=0\\)",
                            "machine: task 1 \\(gdbdemo\\) ended with status 6",
                            "exited with code 06"});
    EXPECT_EQ(s.machine_out, "total 6\n");
}

TEST(Gdb, InfoThreadsShowsBothThreadsOfATask) {
    GdbSession s = debug_session({"gdbdemo", "threads"}, {"break both_running", "continue",
                                                          "info threads"});
    expect_in_order(s.gdb, {"Breakpoint 1, .*both_running \\(worker_tid=2\\)",
                            "\\* 1 +Thread 1\\.1 \"gdbdemo\" \\(tid 1 gdbdemo, task 1\\) .*both_running",
                            "  2 +Thread 1\\.2 \"gdbdemo\" \\(tid 2 gdbdemo, task 1\\)"});
    EXPECT_NE(s.machine_err.find("machine: gdbdemo exited with status 0"), std::string::npos)
        << s.machine_err;
}

TEST(Gdb, BreakpointInAForkedChildStopsThereAndShowsBothTasks) {
    GdbSession s = debug_session({"gdbdemo", "fork"}, {"break in_child", "continue", "print n",
                                                       "info threads", "next", "print result",
                                                       "delete", "continue", "inferior 1", "continue"});
    expect_in_order(s.gdb, {"\\[New inferior 2\\]",
                            "hit Breakpoint 1\\.2, .*in_child \\(n=2\\) at .*gdbdemo.cpp:" + line("child body"),
                            "\\$1 = 2",
                            "  1\\.1 +Thread 1\\.1 \"gdbdemo\" \\(tid 1 gdbdemo, task 1\\)",
                            "\\* 2\\.1 +Thread 2\\.2 \"gdbdemo\" \\(tid 2 gdbdemo, task 2\\) .*in_child",
                            "\\$2 = 42",
                            "task 2 \\(gdbdemo\\) ended with status 42",
                            "\\[Inferior 2 \\(process 2\\) exited with code 052\\]",
                            "\\[Inferior 1 \\(process 1\\) exited normally\\]"});
    EXPECT_EQ(s.machine_out, "child says 42\nparent saw 42\n");
}

// gdb waits for a step to end; when the stepped thread's task ends
// instead (a stepi over the trap that ends it), gdb hears that the task's
// process exited, and the machine holds, rather than running on without
// it; the other task goes on when gdb lets it.
TEST(Gdb, SteppingOverATasksEndReportsItsExitAndHolds) {
    GdbSession s = debug_session({"gdbdemo", "fork"},
                                 {"break in_child", "continue", "delete", "break exit_thread",
                                  "continue", "delete", "stepi", "info threads", "inferior 1",
                                  "continue"});
    expect_in_order(s.gdb, {"hit Breakpoint 1\\.2, .*in_child",
                            "task 2 \\(gdbdemo\\) ended with status 42",
                            "\\[Inferior 2 \\(process 2\\) exited with code 052\\]",
                            "  1\\.1 +Thread 1\\.1 \"gdbdemo\" \\(tid 1 gdbdemo, task 1\\)",
                            "\\[Inferior 1 \\(process 1\\) exited normally\\]"});
    EXPECT_EQ(s.machine_out, "child says 42\nparent saw 42\n");
}

TEST(Gdb, CrashStopsAtTheFaultingLineBeforeTheKill) {
    GdbSession s = debug_session({"gdbdemo", "crash"}, {"continue", "bt 1", "continue"});
    expect_in_order(s.gdb, {"Program received signal SIGSEGV",
                            "crash \\(target=0x0\\) at .*gdbdemo.cpp:" + line("crash line"),
                            line("crash line") + "\\s+\\*target = 7;",
                            "#0 +.*crash \\(target=0x0\\)",
                            "exited with code 0376"});
    EXPECT_NE(s.machine_err.find("killed: page fault at 0x0 (write, not present)"), std::string::npos)
        << s.machine_err;
}

// The kill report names functions from the program's file in the store;
// once that file is another program (rebuilt while the machine ran), it
// says so rather than name that program's code. gdb holds the machine
// while the file is replaced.
TEST(Gdb, CrashReportAfterTheProgramFileChangedSaysSo) {
    ScratchDir dir;
    std::filesystem::path store = dir.path / "store";
    std::filesystem::create_directory(store);
    std::filesystem::copy_file(fixture_store_path() + "/gdbdemo", store / "gdbdemo");
    std::string replace = "shell cp " + fixture_store_path() + "/rtpanic " + (store / ".new").string() +
                          " && mv " + (store / ".new").string() + " " + (store / "gdbdemo").string();
    GdbSession s = debug_session({"gdbdemo", "crash"}, {replace, "continue", "continue"}, "", {},
                                 store.string());
    expect_in_order(s.gdb, {"Program received signal SIGSEGV", "exited with code 0376"});
    EXPECT_NE(s.machine_err.find("killed: page fault at 0x0 (write, not present), eip 0x"),
              std::string::npos) << s.machine_err;
    EXPECT_NE(s.machine_err.find("; no call chain: gdbdemo changed in the store since it was loaded"),
              std::string::npos) << s.machine_err;
    EXPECT_EQ(s.machine_err.find("; in "), std::string::npos) << s.machine_err;
}

TEST(Gdb, Int3StopsWithSigtrapAndContinuesAfterIt) {
    GdbSession s = debug_session({"gdbdemo", "int3"}, {"continue", "continue"});
    expect_in_order(s.gdb, {"Program received signal SIGTRAP",
                            "trap \\(\\) at .*gdbdemo.cpp:" + line("after int3"),
                            "exited normally"});
    EXPECT_EQ(s.machine_out, "before int3\nafter int3\n");
}

// watch, rwatch and awatch stop right after the instruction that writes
// or reads the variable, with the line it is on; a write of the same
// value is seen by gdb and passed over, as on a processor.
TEST(Gdb, WatchpointsStopAfterTheAccessWithOldAndNewValues) {
    GdbSession w = debug_session({"gdbdemo"}, {"break count", "continue", "watch total", "continue",
                                               "continue", "continue", "bt 1", "delete", "continue"});
    std::string loop = "count \\(\\) at .*gdbdemo.cpp:" + line("count loop");
    expect_in_order(w.gdb, {"Hardware watchpoint 2: total",
                            "Old value = -?[0-9]+\\s+New value = 0\\s+.*" + loop,
                            "Old value = 0\\s+New value = 2\\s+.*" + loop,
                            "Old value = 2\\s+New value = 6\\s+.*" + loop,
                            "#0 .*count \\(\\)",
                            "exited with code 06"});
    EXPECT_EQ(w.machine_out, "total 6\n");

    GdbSession r = debug_session({"gdbdemo"}, {"break count", "continue", "next", "rwatch total",
                                               "continue", "print i", "delete", "awatch total",
                                               "continue", "continue", "delete", "continue"});
    expect_in_order(r.gdb, {"Hardware read watchpoint 2: total",
                            "Value = 0\\s+.*" + loop, "\\$1 = 0",
                            "Hardware access \\(read/write\\) watchpoint 3: total",
                            "Old value = 0\\s+New value = 2\\s+.*" + loop,
                            "Old value = 2\\s+New value = 6\\s+.*" + loop,
                            "exited with code 06"});
}

// A step runs one instruction, also from the start of code that ran
// before gdb first stepped (a loop the machine was interrupted in).
TEST(Gdb, StepiRunsOneInstructionOfCodeThatRanBefore) {
    GdbSession s = debug_session({"gdbdemo", "spin"}, {"continue", "x/2i $pc", "stepi", "print $pc",
                                                       "kill"},
                                 "spinning");
    std::smatch listed, now;
    ASSERT_TRUE(std::regex_search(s.gdb, listed, std::regex("=> 0x[0-9a-f]+ .*\\n\\s+(0x[0-9a-f]+) ")))
        << s.gdb;
    ASSERT_TRUE(std::regex_search(s.gdb, now, std::regex("\\$1 = .*(0x[0-9a-f]+) <"))) << s.gdb;
    EXPECT_EQ(now[1], listed[1]) << s.gdb;
}

// A packet longer than any gdb sends is refused and skipped, not held;
// packets that come together in one write are each answered.
TEST(GdbStub, RefusesAnOverlongPacketAndAnswersPacketsThatCameTogether) {
    StubLine line({"gdbdemo"});
    line.send(packet("q" + std::string(100000, 'x')));
    EXPECT_EQ(line.receive_until("-"), "-") << "acknowledged a packet that was not kept whole";
    line.send(packet("QStartNoAckMode"));
    EXPECT_EQ(line.receive_until("#9a"), "+" + packet("OK"));
    line.send("+");
    line.send(packet("?") + packet("qC"));
    std::string replies = line.receive_until(packet("QC1"));
    EXPECT_TRUE(replies.starts_with("$T05thread:1;")) << replies;
    EXPECT_NE(replies.find(";08:00000001;"), std::string::npos) << "the stop names eip: " << replies;
    EXPECT_TRUE(replies.ends_with(packet("QC1"))) << replies;
}

// gdb steps a line as a range the machine steps through on its own; a
// breakpoint inside the range still stops it. (twice's line starts 6
// bytes in, after the frame set-up, with 3- and 2-byte instructions: gdb
// steps off the breakpoint at its start, then asks for the range.)
TEST(Gdb, NextStopsAtABreakpointInsideTheLine) {
    GdbSession s = debug_session({"gdbdemo"}, {"break twice", "continue",
                                               "break *((char *) &'(anonymous namespace)::twice' + 11)",
                                               "next", "print $pc == (char *) &'(anonymous namespace)::twice' + 11",
                                               "delete", "next", "print doubled", "continue"});
    expect_in_order(s.gdb, {"Breakpoint 1, .*twice \\(x=0\\)",
                            "Breakpoint 2 at 0x[0-9a-f]+",
                            "Breakpoint 2, 0x[0-9a-f]+ in .*twice \\(x=0\\)",
                            "\\$1 = true",
                            std::to_string(line_of("twice body") + 1) + "\\s+return doubled;",
                            "\\$2 = 0",
                            "exited with code 06"});
}

// At the prompt every thread but idle waits; Ctrl-C shows the one that
// ran last, the shell, not idle.
TEST(Gdb, CtrlCAtTheShellPromptShowsTheShell) {
    // gdb's kill ends the shell, which init starts again: the timeout ends the run.
    GdbSession s = debug_boot_session({"continue", "info threads", "kill"}, "d7e-shell",
                                      {"--clock", "real", "--keys", "{100000}x", "--timeout", "2"});
    expect_in_order(s.gdb, {"Thread 3\\.1 \"shell\" received signal SIGINT",
                            "  2\\.1 +Thread 2\\.2 \"idle\" \\(tid 2 idle, task 2\\) .* at .*/idle\\.cpp:",
                            "\\* 3\\.1 +Thread 3\\.3 \"shell\" \\(tid 3 shell, task 3\\)"});
}

// Every task is a process of its own to gdb, with its program's symbols;
// one that starts another program (the shell's child) has gdb read that
// program's, and a breakpoint set by name reaches it.
TEST(Gdb, ABreakpointReachesAProgramTheShellStarts) {
    GdbSession s = debug_boot_session({"break main", "continue", "continue", "continue", "bt 1",
                                       "info inferiors", "delete", "continue"},
                                      "", {"--type", "helloline"});
    expect_in_order(s.gdb, {"\"init\" hit Breakpoint 1\\.1, main .* at .*/init\\.cpp:",
                            "\"shell\" hit Breakpoint 1\\.[0-9], main .* at .*/shell\\.cpp:",
                            "process 4 is executing new program: .*/helloline",
                            "\"helloline\" hit Breakpoint 1\\.[0-9], main .* at .*/helloline\\.cpp:",
                            "#0 +main .* at .*/helloline\\.cpp:",
                            "\\* 4 +process 4 .*/helloline",
                            "machine: task 4 \\(helloline\\) ended with status 0"});
    EXPECT_NE(s.machine_out.find("[d7e-shell]$ helloline"), std::string::npos) << s.machine_out;
}

TEST(Gdb, CtrlCInterruptsARunningProgram) {
    GdbSession s = debug_session({"gdbdemo", "spin"}, {"continue", "print spins > 0", "kill"},
                                 "spinning");
    expect_in_order(s.gdb, {"Program received signal SIGINT",
                            "spin \\(\\) at .*gdbdemo.cpp:" + line("spin loop"),
                            "\\$1 = true",
                            "\\[Inferior 1 \\(process 1\\) killed\\]"});
    // gdb's kill is the task's, as a fatal fault would be; the run ends
    // as it then would.
    EXPECT_NE(s.machine_err.find("machine: task 1 (gdbdemo) killed: by gdb"), std::string::npos) << s.machine_err;
    EXPECT_NE(s.machine_err.find("machine: gdbdemo exited with status -2"), std::string::npos) << s.machine_err;
}

}  // namespace
}  // namespace d7e::test
