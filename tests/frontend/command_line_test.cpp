// The command line as people type it: the program after --, unknown
// options named as such, limits that make no sense refused, and output
// files checked before anything runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "frontcheck_run.h"
#include "machine_run.h"

namespace d7e::test {
namespace {

// Runs the machine with sound and broken command lines and checks exit code, standard output and
// standard error of each run. A refusal must give exit code 2, a message on standard error and
// empty standard output, which together show that the guest program never started. Bad limits and
// unwritable files are parameter tables, so each row becomes a test of its own, named after its
// option.
constexpr int kExitOk = 0, kExitUsage = 2;

TEST(CommandLine, ProgramAndArgumentsMayFollowTwoDashes) {
    auto r = run_machine({"run", "--store", fixture_store_path(), "--", "frontcheck", "lines", "2"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    EXPECT_EQ(r.out, "line 0\nline 1\n");
    // Options between the dashes and the program are the program's.
    r = run_machine({"run", "--store", fixture_store_path(), "--", "frontcheck", "--bogus"});
    // The complaint comes from the fixture on standard output, which proves the option was handed
    // through; the machine's own complaints go to standard error.
    EXPECT_NE(r.out.find("unknown mode '--bogus'"), std::string::npos) << r.out << r.err;
}

TEST(CommandLine, AnUnknownOptionIsReportedAsOne) {
    auto r = run_machine({"run", "--store", store_path(), "--bogus", "helloline"});
    EXPECT_EQ(r.exit_code, kExitUsage);
    EXPECT_NE(r.err.find("unknown option --bogus"), std::string::npos) << r.err;
    // A parser that took --bogus for the program's name would also refuse the run, but with this
    // misleading message.
    EXPECT_EQ(r.err.find("no such program"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing runs";
}

struct BadLimit {
    // Two elements when the value is a separate argument, one for the --name=value form, which the
    // negative values use.
    std::vector<std::string> option;
    const char *message;
};

class RefusedLimit : public ::testing::TestWithParam<BadLimit> {};

TEST_P(RefusedLimit, StopsBeforeAnythingRuns) {
    auto r = run_machine(frontcheck(GetParam().option, {"lines", "1"}));
    EXPECT_EQ(r.exit_code, kExitUsage) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing runs";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RefusedLimit,
    ::testing::Values(BadLimit{{"--timeout", "0"}, "--timeout: must be more than 0 seconds, not 0"},
                      BadLimit{{"--timeout=-1"}, "--timeout: must be more than 0 seconds, not -1"},
                      BadLimit{{"--timeout", "soon"}, "--timeout: 'soon' is not a number"},
                      BadLimit{{"--max-ticks", "0"}, "--max-ticks: must be more than 0 ticks, not 0"},
                      BadLimit{{"--max-ticks=-5"}, "--max-ticks: must be more than 0 ticks, not -5"}),
    [](const auto &info) { return case_name(info.param.option); });

class UnwritableOutput : public ::testing::TestWithParam<const char *> {};

TEST_P(UnwritableOutput, IsReportedBeforeTheRun) {
    std::string option = GetParam();
    // With the folder missing, the file cannot be created whatever rights the user has, so the
    // case also holds when the tests run as root.
    auto r = run_machine(frontcheck({option, "/nonexistent-folder/file"}, {"lines", "1"}));
    EXPECT_EQ(r.exit_code, kExitUsage) << r.err;
    EXPECT_NE(r.err.find("machine: cannot write " + option + " /nonexistent-folder/file: No such file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << "nothing runs";
}

INSTANTIATE_TEST_SUITE_P(Files, UnwritableOutput,
                         ::testing::Values("--screen", "--log", "--trace", "--junit"),
                         [](const auto &info) { return case_name(info.param); });

}  // namespace
}  // namespace d7e::test
