// The memory tests on the machine: grants refused and memory eaten, the
// protection probes, grant/remove cycles, access after removal, stack
// growth without end and one deep stack frame.
#include <gtest/gtest.h>

#include "program_run.h"

namespace d7e::test::suite_memory {
namespace {

using Lines = std::vector<std::string>;

// The leading space belongs to the text: marker() joins prefix, label and text with nothing
// between them, so marker("guardcheck:", kSuccess) gives "(^_^)_guardcheck: END__SUCCESS".
const std::string kStartComplete = " START__TYPE_COMPLETE";
const std::string kStartAbort = " START__TYPE_ABORT";
const std::string kSuccess = " END__SUCCESS";
const std::string kFail = " END__FAIL";

// The kernel's diagnostic for a task it killed after an unhandled fault.
const std::string kKilled = ") killed: ";

struct MemorySize {
    // Becomes the suffix of the test's name, so it must be unique among the cases and hold only
    // characters googletest accepts there.
    const char *what;
    std::vector<std::string> machine_args;
};

// googletest finds this by argument-dependent lookup and prints its text as the parameter, so it
// has to stay in the namespace of MemorySize.
void PrintTo(const MemorySize &m, std::ostream *os) {
    *os << "grant_frames on a machine with ";
    if (m.machine_args.empty()) *os << "the default memory";
    for (size_t i = 0; i < m.machine_args.size(); i++) *os << (i ? " " : "") << m.machine_args[i];
}

class GrantFrames : public testing::TestWithParam<MemorySize> {};

TEST_P(GrantFrames, RefusesTheProbesEatsEveryFrameAndStillEndsCleanly) {
    ProgramOptions options;
    options.machine_args = GetParam().machine_args;
    // calls() and calls_of() read the machine's trace, so the checks on requests below need it
    // switched on.
    options.trace = true;
    auto run = run_program("grant_frames", {}, options);

    EXPECT_EQ(run.log, (Lines{marker("grant_frames:", kStartComplete),
                              marker("grant_frames:", kSuccess)}))
        << "the end line must arrive although the eater left no stack and no memory\n"
        << run.machine.err;
    EXPECT_EQ(run.status, 0) << run.machine.err;
    EXPECT_EQ(run.stderr_count("verdicts: 1 pass, 0 fail"), 1) << run.machine.err;
    // The probes and the eater are turned down through the call's result, so running out of memory
    // here must not end in an unhandled fault.
    EXPECT_EQ(run.stderr_count(kKilled), 0) << run.machine.err;

    // The three probes, all refused, then the eater: it starts with 1 GiB
    // at 512 MiB, moves up after each grant and halves after each refusal
    // until a single page is refused.
    auto grants = run.calls_of("grant_frames");
    // Three probes and at least one eater request; the fixed indices below rely on this, hence
    // ASSERT.
    ASSERT_GE(grants.size(), 4u) << run.machine.trace;
    for (int i = 0; i < 3; i++) EXPECT_NE(number(grants[i].result), 0) << "probe " << i;
    EXPECT_EQ(grants[2].args, (std::vector<std::string>{"0x40000000", "1073741824"}));
    // The loop replays the eater's rule and predicts each request from the result before it. If
    // 0x40000000 bytes at 0x20000000 are refused, the next request must be 0x20000000 bytes at the
    // same base; if they are granted, it must be the same length at 0x60000000. The wide type
    // keeps the growing base from overflowing an int.
    long long base = 0x20000000, length = 0x40000000;
    int granted = 0;
    for (size_t i = 3; i < grants.size(); i++) {
        ASSERT_EQ(grants[i].args.size(), 2u);
        EXPECT_EQ(number(grants[i].args[0]), base) << "request " << i;
        EXPECT_EQ(number(grants[i].args[1]), length) << "request " << i;
        if (number(grants[i].result) == 0) {
            base += length;
            granted++;
        } else {
            length /= 2;
        }
    }
    // A refused 4096-byte request leaves 2048 here. Had the eater given up after a refusal at
    // 8192, length would be 4096 and the check would fail.
    EXPECT_LT(length, 4096) << "the eater stopped before a single page was refused";
    EXPECT_GT(granted, 0) << "the eater got no memory at all";
    // Looks at the calls of all threads: recording the status and exiting must be the last two,
    // with nothing between. The size check keeps size() - 2 from wrapping around.
    auto calls = run.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].name, "set_exit_status");
    EXPECT_EQ(calls[calls.size() - 2].args, std::vector<std::string>{"0"});
    EXPECT_EQ(calls.back().name, "exit_thread");
}

INSTANTIATE_TEST_SUITE_P(Memory, GrantFrames,
                         testing::Values(MemorySize{"Default", {}},
                                         MemorySize{"Small", {"--memory", "4"}},
                                         MemorySize{"Large", {"--memory", "256"}}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(GuardCheck, EveryForbiddenAccessKillsItsChildAndTheParentSucceeds) {
    auto run = run_program("guardcheck");

    // Markers are compared apart from the rest of the log because the children's faults may add
    // diagnostic lines; the loop below accepts none or several of those, but no other kind.
    EXPECT_EQ(run.markers(), (Lines{marker("guardcheck:", kStartComplete),
                                    marker("guardcheck:", kSuccess)}))
        << run.machine.err;
    // Unmapped memory far below the stack draws the stack growth's
    // wild-pointer line; the read-only probes draw nothing.
    for (const auto &line : run.other_lines())
        EXPECT_TRUE(is_too_far_line(line) && ends_with(line, "(0x500000)")) << line;
    EXPECT_EQ(run.stderr_count(kKilled), 4) << "one child killed per probe\n" << run.machine.err;
    EXPECT_EQ(run.status, 0) << run.machine.err;
}

TEST(UnmapCheck, FortyNineCyclesOfZeroedPagesAndCleanRemoval) {
    auto run = run_program("unmapcheck");

    // The host log shows a newline inside a line as the escape \n.
    EXPECT_EQ(run.log, (Lines{marker("unmapcheck:", kStartComplete),
                              R"(This test exercises remove_pages\n)",
                              R"(It assumes that grant_frames works as documented\n)",
                              marker("unmapcheck:", kSuccess)}))
        << run.machine.err;
    EXPECT_EQ(run.status, 0) << run.machine.err;
}

TEST(UnmapVerify, TheLoadFromARemovedPageKillsTheTask) {
    auto run = run_program("unmapverify");

    // Guards the begin() + 4 range below, which would run past the end of a shorter log.
    ASSERT_GE(run.log.size(), 4u) << run.machine.err;
    EXPECT_EQ(Lines(run.log.begin(), run.log.begin() + 4),
              (Lines{marker("unmapverify:", kStartAbort),
                     R"(This test checks that remove_pages removed the pages\n)",
                     R"(It assumes that grant_frames works as documented\n)",
                     marker("unmapverify:", "pages removed")}));
    for (size_t i = 4; i < run.log.size(); i++)
        EXPECT_TRUE(is_too_far_line(run.log[i]) && ends_with(run.log[i], "(0x40002000)"))
            << "only the stack growth may speak after the removal: " << run.log[i];
    // The two are the start line and "pages removed"; an END line of either kind would make three.
    EXPECT_EQ(run.markers().size(), 2u) << "no end line: the task must die at the load";
    EXPECT_EQ(run.stderr_count(kKilled), 1) << run.machine.err;
    EXPECT_EQ(run.status, -2) << run.machine.err;
}

// hogframes grows its stack 1 MiB per call until memory runs out, so the
// number of "used" lines follows the machine's memory size.
struct HogCase {
    // Kept as text because it serves as a machine argument, as part of the test name and as input
    // to std::stoi, so it must be plain digits.
    const char *memory_mib;
    int fewest_megabytes;   // at least this many frames must have been served
};

void PrintTo(const HogCase &c, std::ostream *os) {
    *os << "hogframes on a machine with " << c.memory_mib << " MiB grows at least " << c.fewest_megabytes
        << " MiB";
}

class HogFrames : public testing::TestWithParam<HogCase> {};

TEST_P(HogFrames, GrowsMegabyteByMegabyteUntilTheKernelKillsIt) {
    const HogCase &c = GetParam();
    ProgramOptions options;
    options.machine_args = {"--memory", c.memory_mib};
    auto run = run_program("hogframes", {}, options);

    auto markers = run.markers();
    ASSERT_FALSE(markers.empty()) << run.machine.err;
    EXPECT_EQ(markers[0], marker("hogframes:", kStartAbort));
    // Stays 0 when no "used" line follows the start line, and the lower bound below then fails.
    int megabytes = 0;
    for (size_t i = 1; i < markers.size(); i++) {
        int n = static_cast<int>(i);
        // The index doubles as the expected count, so a skipped or repeated megabyte shows as a
        // mismatch. With 4096-byte pages, 256 make one megabyte: the third line must read "used
        // 768 pages = 3 MB".
        EXPECT_EQ(markers[i], marker("hogframes:", "used " + std::to_string(n * 256) +
                                                       " pages = " + std::to_string(n) + " MB"));
        megabytes = n;
    }
    // Together the two bounds allow 1 to 3 MB on the 4 MiB machine and 8 to 11 MB on the 12 MiB
    // one.
    EXPECT_GE(megabytes, c.fewest_megabytes);
    EXPECT_LT(megabytes, std::stoi(c.memory_mib)) << "more stack than the machine has memory";
    auto others = run.other_lines();
    // Exactly one diagnostic, and it must be the one for a stack that cannot expand, not the
    // wild-pointer one; this tells exhausted memory from a stray access.
    ASSERT_EQ(others.size(), 1u) << run.machine.err;
    EXPECT_TRUE(is_cannot_expand_line(others[0])) << others[0];
    EXPECT_EQ(run.stderr_count(kKilled), 1) << run.machine.err;
    EXPECT_EQ(run.status, -2) << run.machine.err;
}

INSTANTIATE_TEST_SUITE_P(Memory, HogFrames,
                         testing::Values(HogCase{"4", 1}, HogCase{"12", 8}),
                         [](const auto &info) {
                             return std::string("Mib") + info.param.memory_mib;
                         });

TEST(DeepFrame, OneSixtyFourKibFrameIsServedInOneStep) {
    ProgramOptions options;
    options.trace = true;
    auto run = run_program("deepframe", {}, options);

    EXPECT_EQ(run.log, (Lines{marker("deepframe:", kStartComplete),
                              marker("deepframe:", "stack allocation successful"),
                              marker("deepframe:", kSuccess)}))
        << run.machine.err;
    // This program ends with 42 on success, not 0.
    EXPECT_EQ(run.status, 42) << run.machine.err;

    // One fault, one grant for the whole gap, one resume.
    auto grants = run.calls_of("grant_frames");
    // Growth page by page would show here as several grants, and below as more than two swexn
    // calls. A 64 KiB frame spans 16 pages of 4096 bytes, so the single grant's length, its second
    // argument, must exceed one page.
    ASSERT_EQ(grants.size(), 1u) << run.machine.trace;
    EXPECT_EQ(number(grants[0].result), 0);
    EXPECT_GT(number(grants[0].args[1]), 4096) << "the gap is many pages";
    EXPECT_EQ(run.calls_of("swexn").size(), 2u) << "install, then one resume\n" << run.machine.trace;
}

}  // namespace
}  // namespace d7e::test::suite_memory
