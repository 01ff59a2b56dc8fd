// The scheduling tests on the machine: sleeping for a tick count taken
// from the argument or the thread id, and waking a descheduled parent.
#include <gtest/gtest.h>

#include "program_run.h"

namespace d7e::test::suite_memory {
namespace {

using Lines = std::vector<std::string>;

struct DozeCase {
    const char *what;
    std::vector<std::string> args;
};

class DozeCheck : public testing::TestWithParam<DozeCase> {};

TEST_P(DozeCheck, SleepsAndWakesInOrder) {
    auto run = run_program("dozecheck", GetParam().args);
    EXPECT_EQ(run.log, (Lines{marker("dozecheck:", " START__TYPE_COMPLETE"),
                              marker("dozecheck:", "before sleeping"),
                              marker("dozecheck:", "after sleeping"),
                              marker("dozecheck:", " END__SUCCESS")}))
        << run.machine.err;
    EXPECT_EQ(run.status, 42) << run.machine.err;
}

INSTANTIATE_TEST_SUITE_P(
    Scheduling, DozeCheck,
    testing::Values(DozeCase{"NoArgument", {}}, DozeCase{"FiveTicks", {"5"}},
                    DozeCase{"NotANumber", {"abc"}}, DozeCase{"TwoArguments", {"5", "6"}},
                    DozeCase{"ManyTicks", {"200"}}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(ParkWake, TheChildFindsTheParentAsleepAndWakesIt) {
    auto run = run_program("parkwake");
    const std::string not_yet = marker("parkwake:", "parent not asleep yet");
    const Lines tail{marker("parkwake:", "parent presumably asleep"),
                     marker("parkwake:", "parent should be awake"),
                     marker("parkwake:", " END__SUCCESS")};

    ASSERT_GE(run.log.size(), 1 + tail.size()) << run.machine.err;
    EXPECT_EQ(run.log.front(), marker("parkwake:", " START__TYPE_COMPLETE"));
    // Any number of "not asleep yet" notes, then the child's two notes
    // and, last, the parent's verdict.
    size_t notes = run.log.size() - 1 - tail.size();
    for (size_t i = 1; i <= notes; i++) EXPECT_EQ(run.log[i], not_yet);
    EXPECT_EQ(Lines(run.log.end() - tail.size(), run.log.end()), tail);
    EXPECT_EQ(run.status, 0) << run.machine.err;
    EXPECT_EQ(run.stderr_count("verdicts: 1 pass, 0 fail"), 1) << run.machine.err;
}

}  // namespace
}  // namespace d7e::test::suite_memory
