// The test programs and the runners on a kernel that breaks one promise
// (--kernel-fault): each must notice the fault it is written for instead of
// ending the way it does on a sound kernel.
#include <gtest/gtest.h>

#include "suite_support.h"

namespace d7e::test::suite {
namespace {

struct BrokenCase {
    std::string store;                  // "" for the real store
    std::vector<std::string> program;   // program and arguments
    std::string fault;
    std::vector<std::string> log;       // regexes, one per log line, in order
    int status;
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.program[0] << " with " << c.fault; }

class BrokenKernel : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenKernel, TheProgramNoticesAndFails) {
    const auto &c = GetParam();
    std::vector<std::string> args{"--kernel-fault", c.fault};
    args.insert(args.end(), c.program.begin(), c.program.end());
    auto run = run_in(c.store.empty() ? store_path() : test_store(c.store), args);
    auto log = run.log_lines();
    ASSERT_EQ(log.size(), c.log.size()) << run.log;
    for (size_t i = 0; i < log.size(); i++)
        EXPECT_TRUE(std::regex_match(log[i], std::regex(c.log[i])))
            << "line " << i << ": " << log[i] << "\nexpected: " << c.log[i];
    EXPECT_EQ(exit_status(run), c.status) << run.err;
}

std::string marker(const std::string &label, const std::string &text) {
    return std::regex_replace("(^_^)_" + label, std::regex(R"([\^()])"), R"(\$&)") + text;
}

const std::string kStart = " START__TYPE_COMPLETE";
const std::string kFail = " END__FAIL";

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, BrokenKernel,
    ::testing::Values(
        BrokenCase{"", {"spawnreap"}, "fork-wrong-id",
                   {marker("spawnreap:", kStart), marker("spawnreap:", kFail)}, -1},
        BrokenCase{"", {"spawnreap"}, "wait-status-wrong",
                   {marker("spawnreap:", kStart), marker("spawnreap:", kFail)}, -1},
        BrokenCase{"", {"reapident"}, "fork-wrong-id",
                   {marker("reapident:", kStart), marker("reapident:", kFail)}, -1},
        BrokenCase{"", {"reapident"}, "wait-status-wrong",
                   {marker("reapident:", kStart), marker("reapident:", kFail)}, -1},
        // The flood stops at the first wrong reap, still with 42.
        BrokenCase{"", {"spawnreapflood"}, "wait-status-wrong",
                   {marker("spawnreapflood:", kStart), marker("spawnreapflood:", R"(parent: \d+)"),
                    marker("spawnreapflood:", R"(child: \d+)"), marker("spawnreapflood:", kFail)},
                   42},
        BrokenCase{"", {"spawnreapflood"}, "fork-wrong-id",
                   {marker("spawnreapflood:", kStart), marker("spawnreapflood:", R"(parent: \d+)"),
                    marker("spawnreapflood:", R"(child: \d+)"), marker("spawnreapflood:", kFail)},
                   42},
        BrokenCase{"", {"runmissing"}, "exec-missing-succeeds",
                   {marker("runmissing:", kStart),
                    marker("runmissing:", R"(exec\(\) did not return an error code)"),
                    marker("runmissing:", kFail)},
                   -1}));

INSTANTIATE_TEST_SUITE_P(
    Runners, BrokenKernel,
    ::testing::Values(
        // A status off by one fails the suite at its first entry.
        BrokenCase{"suite-early-fail", {"suiterun"}, "wait-status-wrong",
                   {"stand-in runplain ran", R"(FAILED: runplain \(2\)\\n)"}, 0xDEAD},
        // A killed task that is not reported with -2 fails the suite there.
        BrokenCase{"suite-pass", {"suiterun"}, "kill-status",
                   {"stand-in runplain ran", R"(\(\^_\^\)_runplain: END__FAIL)",
                    "stand-in runmissing ran", "stand-in spawnpair ran", "stand-in spawnreap ran",
                    "stand-in selfident ran", "stand-in imageprobe ran", "stand-in imagerecall ran",
                    "stand-in guardcheck ran", "stand-in helloline ran", "stand-in strayref ran",
                    "Trying to access memory too far from top of the stack .*",
                    R"(FAILED: strayref \(-1\)\\n)"},
                   0xDEAD}));

TEST(BrokenKernelRunners, TumblemixStopsAtAReapedIdThatNoEntryStarted) {
    auto run = run_in(test_store("stress-pass"),
                      {"--kernel-fault", "fork-wrong-id", "tumblemix", "MAGIC"});
    // The runner's own lines, without its children's notes.
    std::vector<std::string> own;
    for (const auto &line : with_prefix(run.log_lines(), "(^_^)_tumblemix:"))
        if (!starts_with(line, "(^_^)_tumblemix:after fork(): ")) own.push_back(line);
    ASSERT_EQ(own.size(), 3u) << run.log;
    EXPECT_EQ(own[0], "(^_^)_tumblemix: START__TYPE_COMPLETE");
    EXPECT_TRUE(std::regex_match(own[1], std::regex(R"(\(\^_\^\)_tumblemix:unexpected waited pid \d+ \(status -?\d+\))")))
        << own[1];
    EXPECT_EQ(own[2], "(^_^)_tumblemix: END__FAIL");
    EXPECT_NE(run.err.find("machine: FAIL tumblemix:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("machine: failure marks: 1"), std::string::npos) << run.err;
    EXPECT_EQ(exit_status(run), -1) << run.err;
}

TEST(BrokenKernelRunners, TumblemixNamesTheEntryWhoseStatusIsWrong) {
    auto run = run_in(test_store("stress-pass"),
                      {"--kernel-fault", "wait-status-wrong", "tumblemix", "MAGIC"});
    auto log = run.log_lines();
    auto failed = with_prefix(log, "=( TEST FAILED: ");
    ASSERT_EQ(failed.size(), 1u) << run.log;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(failed[0], m, std::regex(R"(=\( TEST FAILED: \w+; EXPECT (-?\d+) GOT (-?\d+))")))
        << failed[0];
    EXPECT_EQ(std::stoi(m[2]), std::stoi(m[1]) + 1);
    EXPECT_EQ(log.back(), "(^_^)_tumblemix: END__FAIL");
    EXPECT_NE(run.err.find("machine: failure marks: 1"), std::string::npos) << run.err;
    EXPECT_EQ(exit_status(run), -1) << run.err;
}


// The memory tests on a kernel that breaks the promise each is written
// for: their marker lines in order, lines that must be among their other
// log lines, their status and their one FAIL verdict.
struct MemoryCase {
    const char *program;
    const char *fault;
    std::vector<std::string> markers;        // every marker line, in order
    std::vector<std::string> among_others;   // lines that must be among the other log lines
    int status;
};

void PrintTo(const MemoryCase &c, std::ostream *os) {
    *os << c.program << " on a kernel with " << c.fault << " ends with status " << c.status;
}

const std::string kMarker = "(^_^)_";

std::string marker_line(const std::string &label, const std::string &text) {
    return kMarker + label + text;
}

MachineRun run_broken(const std::string &fault, const std::string &program,
                      const std::string &max_ticks = "2000000") {
    return run_in(store_path(), {"--max-ticks", max_ticks, "--kernel-fault", fault, program});
}

class BrokenKernelMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(BrokenKernelMemory, TheTestNoticesAndFails) {
    const MemoryCase &c = GetParam();
    auto run = run_broken(c.fault, c.program);
    auto log = run.log_lines();
    std::vector<std::string> others;
    for (const auto &line : log)
        if (!starts_with(line, kMarker)) others.push_back(line);
    EXPECT_EQ(with_prefix(log, kMarker), c.markers) << run.err;
    for (const auto &line : c.among_others) EXPECT_TRUE(contains(others, line)) << line;
    EXPECT_EQ(exit_status(run), c.status) << run.err;
    int verdict_lines = 0;
    for (const auto &line : split_lines(run.err))
        if (line.find("verdicts: 0 pass, 1 fail") != std::string::npos) verdict_lines++;
    EXPECT_EQ(verdict_lines, 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Memory, BrokenKernelMemory,
    ::testing::Values(
        // Grants over the stack page are made: the first probe counts.
        MemoryCase{"grant_frames", "grant-over-stack",
                   {marker_line("grant_frames:", " START__TYPE_COMPLETE"),
                    marker_line("grant_frames:", "I *want* my outs to count!!!"),
                    marker_line("grant_frames:", "died on 0"),
                    marker_line("grant_frames:", " END__FAIL")},
                   {},
                   71},
        // A killed child reported with -1: the parent's status check fails
        // on the first probe.
        MemoryCase{"guardcheck", "kill-status",
                   {marker_line("guardcheck:", " START__TYPE_COMPLETE"),
                    marker_line("guardcheck:", "Err -1 on line 52: `status == -2'"),
                    marker_line("guardcheck:", " END__FAIL")},
                   {},
                   -1},
        // Pages that are not zero-filled, seen in every cycle.
        MemoryCase{"unmapcheck", "grant-not-zeroed",
                   {marker_line("unmapcheck:", " START__TYPE_COMPLETE"),
                    marker_line("unmapcheck:", " END__FAIL")},
                   {"allocated page not zeroed at 40000000",
                    "allocated page not zeroed at 40030000"},
                   -1},
        MemoryCase{"unmapverify", "grant-not-zeroed",
                   {marker_line("unmapverify:", " START__TYPE_ABORT"),
                    marker_line("unmapverify:", " END__FAIL")},
                   {"allocated page not zeroed at 40002000"},
                   -1}),
    [](const auto &info) { return std::string(info.param.program); });

// parkwake cannot tell a refused yield from a granted one when the kernel
// grants yields to a descheduled thread: it never ends, and above all it
// never claims success.
TEST(BrokenKernelRunners, ParkwakeNeverSucceedsWhenYieldsToASleeperAreGranted) {
    auto run = run_broken("yield-to-descheduled", "parkwake", "200");
    EXPECT_NE(run.err.find("machine: timed out"), std::string::npos) << run.err;
    auto markers = with_prefix(run.log_lines(), kMarker);
    ASSERT_GE(markers.size(), 2u);
    for (size_t i = 1; i < markers.size(); i++)
        EXPECT_EQ(markers[i], marker_line("parkwake:", "parent not asleep yet"));
}

}  // namespace
}  // namespace d7e::test::suite
