// Stops that explain themselves: after "timed out" or "blocked for good",
// one line per live thread says who it is, what it waits in and where:
// its eip, named with the chain of calls that led there.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::test {
namespace {

// Lines keep the order of the report, so callers can check them by index; the result is empty when
// no thread is reported.
std::vector<std::string> thread_lines(const std::string &err) {
    std::vector<std::string> lines;
    for (const auto &line : split_lines(err))
        if (line.rfind("machine:   thread ", 0) == 0) lines.push_back(line);
    return lines;
}

TEST(StopReport, NamesEveryThreadAndWhatItWaitsIn) {
    // The limit of 1000 ticks ends the run long before tick 1000000, when thread 2 would wake, so
    // all four threads are still waiting when the report is made.
    auto r = run_machine({"run", "--store", fixture_store_path(), "--max-ticks", "1000", "frontcheck", "threads"});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    auto lines = thread_lines(r.err);
    // The loop below indexes the expected patterns by line, so the count has to match before it
    // starts.
    ASSERT_EQ(lines.size(), 4u) << r.err;
    // Each thread has one pattern, made of two joined literals. Addresses and source line numbers
    // are matched by shape, so rebuilding or editing the sources does not break the test. The
    // whole line must match, and the closing ".*" admits the rest of the call chain.
    const char *expected[] = {
        R"(machine:   thread 1 \(frontcheck\) waits in wait, eip 0x[0-9a-f]+ in wait \(syscalls.def:\d+\) )"
        R"(<- \(anonymous namespace\)::threads \(frontcheck.cpp:\d+\) <- main .*)",
        R"(machine:   thread 2 \(frontcheck\) waits in sleep until tick 1000000, eip 0x[0-9a-f]+ )"
        R"(in sleep \(syscalls.def:\d+\) <- \(anonymous namespace\)::sleeper \(frontcheck.cpp:\d+\) .*)",
        R"(machine:   thread 3 \(frontcheck\) waits in readline, eip 0x[0-9a-f]+ )"
        R"(in readline \(syscalls.def:\d+\) <- \(anonymous namespace\)::reader \(frontcheck.cpp:\d+\) .*)",
        R"(machine:   thread 4 \(frontcheck\) waits in deschedule, eip 0x[0-9a-f]+ )"
        R"(in deschedule \(syscalls.def:\d+\) <- \(anonymous namespace\)::threads \(frontcheck.cpp:\d+\) .*)",
    };
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
    // The report follows the stop line.
    EXPECT_NE(r.err.find("machine: timed out\nmachine:   thread 1 "), std::string::npos) << r.err;
}

TEST(StopReport, ABrokenKernelShowsWhoSleepsForEver) {
    // With this fault dozecheck's sleep never ends, so suiterun waits for it for ever. The run
    // stops with code 3, where the timed-out run above gives 4.
    auto r = run_machine({"run", "--store", store_path(), "--kernel-fault", "sleep-never-wakes", "suiterun"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    auto lines = thread_lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(machine:   thread 1 \(suiterun\) waits in wait, eip 0x[0-9a-f]+ )"
                                                      R"(in wait \(syscalls.def:\d+\) <- main \(suiterun.cpp:\d+\) .*)")))
        << lines[0];
    // The thread number is left open, unlike suiterun's fixed 1. The wait reads "never to wake"
    // where an ordinary sleep names its tick.
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(machine:   thread \d+ \(dozecheck\) waits in sleep, never to wake, eip 0x[0-9a-f]+ )"
                             R"(in sleep \(syscalls.def:\d+\) <- main \(dozecheck.cpp:\d+\) .*)")))
        << lines[1];
}

// A program that exits normally must leave the thread list empty.
TEST(StopReport, OtherStopsNameNoThreads) {
    auto r = run_machine({"run", "--store", store_path(), "helloline"});
    EXPECT_EQ(thread_lines(r.err), std::vector<std::string>{}) << r.err;
}

}  // namespace
}  // namespace d7e::test
