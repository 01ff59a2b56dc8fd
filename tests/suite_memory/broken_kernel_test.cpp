// Each test program on a kernel that breaks the promise the program is
// written for (--kernel-fault): it must not end the way it does on a sound
// kernel.
#include <gtest/gtest.h>

#include <algorithm>

#include "program_run.h"

namespace d7e::test::suite_memory {
namespace {

using Lines = std::vector<std::string>;

struct BrokenCase {
    const char *program;
    const char *fault;
    Lines markers;        // every marker line, in order
    Lines among_others;   // lines that must be among the other log lines
    int status;
};

void PrintTo(const BrokenCase &c, std::ostream *os) {
    *os << c.program << " on a kernel with " << c.fault << " ends with status " << c.status;
}

class BrokenKernel : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenKernel, TheTestNoticesAndFails) {
    const BrokenCase &c = GetParam();
    ProgramOptions options;
    options.machine_args = {"--kernel-fault", c.fault};
    auto run = run_program(c.program, {}, options);

    EXPECT_EQ(run.markers(), c.markers) << run.machine.err;
    auto others = run.other_lines();
    for (const auto &line : c.among_others)
        EXPECT_NE(std::find(others.begin(), others.end(), line), others.end()) << line;
    EXPECT_EQ(run.status, c.status) << run.machine.err;
    EXPECT_EQ(run.stderr_count("verdicts: 0 pass, 1 fail"), 1) << run.machine.err;
}

INSTANTIATE_TEST_SUITE_P(
    Memory, BrokenKernel,
    testing::Values(
        // Grants over the stack page are made: the first probe counts.
        BrokenCase{"grant_frames", "grant-over-stack",
                   {marker("grant_frames:", " START__TYPE_COMPLETE"),
                    marker("grant_frames:", "I *want* my outs to count!!!"),
                    marker("grant_frames:", "died on 0"),
                    marker("grant_frames:", " END__FAIL")},
                   {},
                   71},
        // A killed child reported with -1: the parent's status check fails
        // on the first probe.
        BrokenCase{"guardcheck", "kill-status",
                   {marker("guardcheck:", " START__TYPE_COMPLETE"),
                    marker("guardcheck:", "Err -1 on line 52: `status == -2'"),
                    marker("guardcheck:", " END__FAIL")},
                   {},
                   -1},
        // Pages that are not zero-filled, seen in every cycle.
        BrokenCase{"unmapcheck", "grant-not-zeroed",
                   {marker("unmapcheck:", " START__TYPE_COMPLETE"),
                    marker("unmapcheck:", " END__FAIL")},
                   {"allocated page not zeroed at 40000000",
                    "allocated page not zeroed at 40030000"},
                   -1},
        BrokenCase{"unmapverify", "grant-not-zeroed",
                   {marker("unmapverify:", " START__TYPE_ABORT"),
                    marker("unmapverify:", " END__FAIL")},
                   {"allocated page not zeroed at 40002000"},
                   -1}),
    [](const auto &info) { return std::string(info.param.program); });

// parkwake cannot tell a refused yield from a granted one when the kernel
// grants yields to a descheduled thread: it never ends, and above all it
// never claims success.
TEST(BrokenKernel, ParkwakeNeverSucceedsWhenYieldsToASleeperAreGranted) {
    ProgramOptions options;
    options.machine_args = {"--kernel-fault", "yield-to-descheduled"};
    options.max_ticks = 200;
    auto run = run_program("parkwake", {}, options);

    EXPECT_TRUE(run.timed_out) << run.machine.err;
    auto markers = run.markers();
    ASSERT_GE(markers.size(), 2u);
    for (size_t i = 1; i < markers.size(); i++)
        EXPECT_EQ(markers[i], marker("parkwake:", "parent not asleep yet"));
}

}  // namespace
}  // namespace d7e::test::suite_memory
