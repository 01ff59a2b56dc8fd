// Debugging changes nothing the program does: two threads racing through
// work and prints (each saying how far the other got), run plainly and
// run under gdb with tens of thousands of instructions single-stepped
// across the ends of time slices and a breakpoint hit again and again,
// print the same lines and make the same calls at the same ticks: the
// slices end at the same instructions. So a recording made without gdb
// replays under gdb, stepped the same way, without diverging.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "gdb_session.h"
#include "machine_run.h"
#include "scratch_dir.h"
#include "sdk_build.h"

namespace d7e::test {
namespace {

// Stepped from the first call of work on, the first thread's steps use
// up three of its slices, the third in the middle of a block of the loop
// (where a run that was not stepped goes on a few instructions more);
// then breakpoints and steps again.
std::vector<std::string> stepping_session() {
    std::vector<std::string> commands{"break work", "continue", "delete", "stepi 32000", "break work"};
    for (int i = 0; i < 4; ++i) commands.push_back("continue");
    commands.insert(commands.end(), {"delete", "stepi 3000", "continue"});
    return commands;
}

TEST(GdbPreemption, AThreadSteppedUnderGdbIsPreemptedWhereItWouldBeWithout) {
    MachineRun plain = run_machine({"run", "--store", fixture_store_path(), "racers"}, {.trace = true});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    ScratchDir dir;
    std::string trace = (dir.path / "trace").string();
    GdbSession s = debug_session({"racers"}, stepping_session(), "", {"--trace", trace});
    EXPECT_EQ(s.machine_exit, 0) << s.machine_err << s.gdb;
    EXPECT_NE(s.gdb.find("Breakpoint 2, "), std::string::npos) << s.gdb;
    EXPECT_EQ(s.machine_out, plain.out) << "the threads' lines come in the same order";
    EXPECT_EQ(read_text_file(trace), plain.trace) << "the same calls at the same ticks";
}

TEST(GdbPreemption, ARecordingMadeWithoutGdbReplaysUnderGdbStepping) {
    ScratchDir dir;
    std::string rec = (dir.path / "racers.rec").string();
    std::string trace = (dir.path / "trace").string();
    MachineRun recorded =
        run_machine({"run", "--store", fixture_store_path(), "--record", rec, "racers"}, {.trace = true});
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
    GdbSession s = debug_session({"racers"}, stepping_session(), "", {"--replay", rec, "--trace", trace});
    EXPECT_EQ(s.machine_exit, 0) << s.machine_err << s.gdb;
    EXPECT_EQ(s.machine_err.find("diverged"), std::string::npos) << s.machine_err;
    EXPECT_NE(s.gdb.find("Breakpoint 2, "), std::string::npos) << s.gdb;
    EXPECT_EQ(s.machine_out, recorded.out);
    EXPECT_EQ(read_text_file(trace), recorded.trace);
}

}  // namespace
}  // namespace d7e::test
