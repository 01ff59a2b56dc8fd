// The scheduling tests on the machine: sleeping for a tick count taken
// from the argument or the thread id, and waking a descheduled parent.
#include <gtest/gtest.h>

#include <algorithm>

#include "program_run.h"

namespace d7e::test::suite_memory {
namespace {

using Lines = std::vector<std::string>;

// One row of the sleep table: args go to dozecheck unchanged, and ticks is what its sleep call
// must show in the trace. The text in what becomes part of the test's name, so it has to stay
// letters and digits.
struct DozeCase {
    const char *what;
    std::vector<std::string> args;
    int ticks;   // kFromThreadId: the thread id modulo 27, plus 3
};

// Real rows use 0 or more, so a negative value cannot be mistaken for a tick count.
constexpr int kFromThreadId = -1;

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DozeCase.
void PrintTo(const DozeCase &c, std::ostream *os) {
    *os << "dozecheck";
    for (const std::string &arg : c.args) *os << " " << arg;
    if (c.ticks == kFromThreadId)
        *os << " sleeps for ticks taken from its thread id";
    else
        *os << " sleeps for " << c.ticks << " ticks";
}

class DozeCheck : public testing::TestWithParam<DozeCase> {};

TEST_P(DozeCheck, SleepsAndWakesInOrder) {
    const DozeCase &c = GetParam();
    ProgramOptions options;
    options.trace = true;
    auto run = run_program("dozecheck", c.args, options);
    // The whole log is compared, so an extra line or a changed order fails too.
    EXPECT_EQ(run.log, (Lines{marker("dozecheck:", " START__TYPE_COMPLETE"),
                              marker("dozecheck:", "before sleeping"),
                              marker("dozecheck:", "after sleeping"),
                              marker("dozecheck:", " END__SUCCESS")}))
        << run.machine.err;
    EXPECT_EQ(run.status, 42) << run.machine.err;

    auto sleeps = run.calls_of("sleep");
    // Stops the test here if the count is wrong, since sleeps[0] is read below.
    ASSERT_EQ(sleeps.size(), 1u) << run.machine.trace;
    int expected = c.ticks;
    if (expected == kFromThreadId) {
        auto ids = run.calls_of("gettid");
        ASSERT_EQ(ids.size(), 1u) << run.machine.trace;
        // Thread id 30 gives 30 % 27 + 3 = 6; for ids from 0 up the result lies between 3 and 29.
        expected = int(number(ids[0].result) % 27 + 3);
    }
    EXPECT_EQ(sleeps[0].args, std::vector<std::string>{std::to_string(expected)});
}

// Only a single argument sets the count: with none or two the thread id decides, and text that is
// no number counts as 0.
INSTANTIATE_TEST_SUITE_P(
    Scheduling, DozeCheck,
    testing::Values(DozeCase{"NoArgument", {}, kFromThreadId},
                    DozeCase{"FiveTicks", {"5"}, 5},
                    DozeCase{"NotANumber", {"abc"}, 0},
                    DozeCase{"TwoArguments", {"5", "6"}, kFromThreadId},
                    DozeCase{"ManyTicks", {"200"}, 200}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(ParkWake, TheChildFindsTheParentAsleepAndWakesIt) {
    ProgramOptions options;
    options.trace = true;
    auto run = run_program("parkwake", {}, options);
    const std::string not_yet = marker("parkwake:", "parent not asleep yet");
    const Lines tail{marker("parkwake:", "parent presumably asleep"),
                     marker("parkwake:", "parent should be awake"),
                     marker("parkwake:", " END__SUCCESS")};

    // Four lines at least: with fewer, the unsigned subtraction for notes would wrap and the tail
    // would begin before the log does.
    ASSERT_GE(run.log.size(), 1 + tail.size()) << run.machine.err;
    EXPECT_EQ(run.log.front(), marker("parkwake:", " START__TYPE_COMPLETE"));
    // Any number of "not asleep yet" notes, then the child's two notes
    // and, last, the parent's verdict.
    size_t notes = run.log.size() - 1 - tail.size();
    for (size_t i = 1; i <= notes; i++) EXPECT_EQ(run.log[i], not_yet);
    EXPECT_EQ(Lines(run.log.end() - tail.size(), run.log.end()), tail);
    EXPECT_EQ(run.status, 0) << run.machine.err;
    EXPECT_EQ(run.stderr_count("verdicts: 1 pass, 0 fail"), 1) << run.machine.err;

    // Both processes end with 0: the parent and the child fork named.
    auto forks = run.calls_of("fork");
    ASSERT_EQ(forks.size(), 1u) << run.machine.trace;
    auto statuses = run.calls_of("set_exit_status");
    ASSERT_EQ(statuses.size(), 2u) << run.machine.trace;
    std::vector<int> tids;
    for (const auto &call : statuses) {
        EXPECT_EQ(call.args, std::vector<std::string>{"0"}) << "tid " << call.tid;
        tids.push_back(call.tid);
    }
    // Either process may record its status first, so both lists are sorted before comparing. If
    // fork was called by 5 and returned 6, {5, 6} passes, while one process recording twice, {5,
    // 5}, does not.
    std::sort(tids.begin(), tids.end());
    std::vector<int> expected{forks[0].tid, int(number(forks[0].result))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tids, expected);
}

}  // namespace
}  // namespace d7e::test::suite_memory
