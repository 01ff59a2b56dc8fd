// twinshare on the machine: a thread started on its creator's stack
// pointer, sharing the creator's stack and globals; and the same routine
// when no thread can be made.
#include <gtest/gtest.h>

#include <algorithm>

#include "program_run.h"

namespace d7e::test::suite_memory {
namespace {

using Lines = std::vector<std::string>;

TEST(TwinShare, WritesExactlyItsTwoLinesAndEndsWithZero) {
    ProgramOptions options;
    options.trace = true;
    auto run = run_program("twinshare", {}, options);
    EXPECT_EQ(run.log, (Lines{marker("twinshare:", " START__TYPE_COMPLETE"),
                              marker("twinshare:", " END__SUCCESS")}))
        << run.machine.err;
    EXPECT_EQ(run.status, 0) << run.machine.err;
    EXPECT_FALSE(run.timed_out);
    // It writes the marker lines itself: no verdict reaches the host.
    EXPECT_EQ(run.stderr_count("verdicts:"), 0) << run.machine.err;

    // The creator alone records the status; both threads end.
    auto spawns = run.calls_of("spawn_thread");
    ASSERT_EQ(spawns.size(), 1u) << run.machine.trace;
    int creator = spawns[0].tid;
    int made = int(number(spawns[0].result));
    EXPECT_GT(made, 0);
    auto statuses = run.calls_of("set_exit_status");
    ASSERT_EQ(statuses.size(), 1u) << run.machine.trace;
    EXPECT_EQ(statuses[0].tid, creator);
    EXPECT_EQ(statuses[0].args, std::vector<std::string>{"0"});
    std::vector<int> ended;
    for (const auto &call : run.calls_of("exit_thread")) ended.push_back(call.tid);
    std::sort(ended.begin(), ended.end());
    std::vector<int> both{creator, made};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(ended, both);
}

// The same routine built with the trap replaced by a refusal (-3).
TEST(TwinShare, ARefusedThreadEndsTheTestAtOnceWithAFailure) {
    ProgramOptions options;
    options.store = fixture_store_path();
    auto run = run_program("twinshare_nothread", {}, options);
    EXPECT_EQ(run.log, (Lines{marker("twinshare:", " START__TYPE_COMPLETE"),
                              marker("twinshare:", "spawn_thread failed: -3"),
                              marker("twinshare:", " END__FAIL")}))
        << run.machine.err;
    EXPECT_EQ(run.status, -1) << run.machine.err;
    EXPECT_FALSE(run.timed_out) << "the creator must not wait for a thread that was never made";
}

}  // namespace
}  // namespace d7e::test::suite_memory
