// suiterun against stores of stand-ins (its own logic: skipping, passing,
// the first failure, a missing program) and against the real store.
#include <gtest/gtest.h>

#include "suite_support.h"

namespace d7e::test::suite {
namespace {

struct Entry {
    std::string name;
    bool long_only;
};

// The suite's entries in the order suiterun runs them.
const std::vector<Entry> kSuite = {
    {"runplain", false},     {"runmissing", false},    {"spawnpair", false},
    {"spawnreap", false},    {"selfident", false},     {"imageprobe", false},
    {"imagerecall", false},  {"guardcheck", false},    {"helloline", false},
    {"strayref", false},     {"reapident", false},     {"dozecheck", false},
    {"twinshare", false},    {"parkwake", false},      {"deepframe", false},
    {"grant_frames", true},  {"unmapcheck", false},    {"unmapverify", false},
    {"hogframes", false},    {"spawnquitflood", true}, {"spawnreapflood", true},
    {"wreckmill", true},     {"tumble", true},         {"tumblemix", true},
    {"tumbletwo", true},
};

std::vector<std::string> console_lines(const MachineRun &run) { return split_lines(run.out); }

std::string stand_in_ran(const std::string &name) { return "stand-in " + name + " ran"; }

// What a run that passed in the given mode must show on the console and in
// the log: the header, a skip or a PASSED line per entry in table order,
// each run entry started once, no failure.
void expect_whole_suite_passed(const MachineRun &run, bool long_mode, const std::string &invoked) {
    auto console = console_lines(run);
    auto log = run.log_lines();
    ASSERT_FALSE(console.empty()) << run.err;
    EXPECT_EQ(console.front(), "Testing Everything");

    std::vector<std::string> verdicts;
    for (const auto &line : console)
        if (starts_with(line, "PASSED: ") || starts_with(line, "Skipping: ") ||
            starts_with(line, "FAILED: "))
            verdicts.push_back(line);
    std::vector<std::string> expected;
    for (const auto &entry : kSuite) {
        bool runs = long_mode || !entry.long_only;
        expected.push_back(runs ? "PASSED: " + entry.name
                                : "Skipping: " + entry.name + " (enable with " + invoked + " -long)");
        EXPECT_EQ(count_exact(log, stand_in_ran(entry.name)), runs ? 1 : 0) << entry.name;
        EXPECT_EQ(count_exact(console, "Starting Child Test: " + entry.name), runs ? 1 : 0)
            << entry.name;
        EXPECT_EQ(count_prefix(console, "Waiting for Child Test: " + entry.name + " ("), runs ? 1 : 0)
            << entry.name;
    }
    EXPECT_EQ(verdicts, expected);
    EXPECT_EQ(exit_status(run), 0) << run.err;
    // The runner writes to the log only when something fails.
    for (const auto &line : log)
        EXPECT_FALSE(starts_with(line, "FAILED") || starts_with(line, "PASSED") ||
                     starts_with(line, "Testing") || starts_with(line, "Skipping"))
            << line;
}

// Only an exact "-long" as the first argument turns the long mode on.
struct ModeCase {
    std::vector<std::string> args;
    bool long_mode;
};

void PrintTo(const ModeCase &c, std::ostream *os) {
    *os << "suiterun";
    for (const auto &arg : c.args) *os << " '" << arg << "'";
    *os << (c.long_mode ? " (long mode)" : " (short mode)");
}

class SuiteMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SuiteMode, RunsTheEntriesOfItsModeAndPasses) {
    std::vector<std::string> program{"suiterun"};
    program.insert(program.end(), GetParam().args.begin(), GetParam().args.end());
    auto run = run_in(test_store("suite-pass"), program);
    expect_whole_suite_passed(run, GetParam().long_mode, "suiterun");
}

INSTANTIATE_TEST_SUITE_P(
    FirstArgument, SuiteMode,
    ::testing::Values(ModeCase{{}, false}, ModeCase{{"-long"}, true},
                      ModeCase{{"-long", "extra"}, true}, ModeCase{{"-Long"}, false},
                      ModeCase{{"-LONG"}, false}, ModeCase{{"-lon"}, false},
                      ModeCase{{"-longer"}, false}, ModeCase{{"long"}, false},
                      ModeCase{{" -long"}, false}, ModeCase{{"extra", "-long"}, false}));

TEST(SuiteRunner, PassesAnEntryThatLogsFailureButExitsAsExpected) {
    // The stand-in for runplain writes an END__FAIL line and exits with 1.
    auto run = run_in(test_store("suite-pass"), {"suiterun"});
    EXPECT_TRUE(contains(run.log_lines(), "(^_^)_runplain: END__FAIL"));
    EXPECT_TRUE(contains(console_lines(run), "PASSED: runplain"));
    EXPECT_EQ(exit_status(run), 0) << run.err;
}

TEST(SuiteRunner, PassesAnEntryThatTheKernelKilled) {
    // strayref's stand-in stores through a wild pointer; -2 is expected.
    auto run = run_in(test_store("suite-pass"), {"suiterun"});
    auto log = run.log_lines();
    EXPECT_EQ(count_prefix(log, "Trying to access memory too far from top of the stack"), 1);
    EXPECT_TRUE(contains(console_lines(run), "PASSED: strayref"));
}

struct FailureCase {
    std::string store;
    std::vector<std::string> args;
    std::string failed;                 // the entry that fails
    int status;                         // the status suiterun reports for it
    std::vector<std::string> never_run; // later entries that must not start
    bool exec_fails;
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.store << ": " << c.failed << " fails with " << c.status;
}

class SuiteFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SuiteFailure, StopsAtTheFirstMismatchWith57005) {
    const auto &c = GetParam();
    std::vector<std::string> program{"suiterun"};
    program.insert(program.end(), c.args.begin(), c.args.end());
    auto run = run_in(test_store(c.store), program);
    auto console = console_lines(run);
    auto log = run.log_lines();

    std::string failed = "FAILED: " + c.failed + " (" + std::to_string(c.status) + ")";
    EXPECT_EQ(count_exact(console, failed), 1) << run.out;
    // The log line keeps the newline the console line ends with.
    EXPECT_EQ(count_exact(log, failed + "\\n"), 1) << run.log;
    EXPECT_EQ(count_prefix(log, "FAILED"), 1) << run.log;
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console.back(), failed) << "nothing may follow the failure";
    EXPECT_EQ(exit_status(run), 0xDEAD) << run.err;

    auto passed = with_prefix(console, "PASSED: ");
    for (const auto &entry : kSuite) {
        if (entry.name == c.failed) break;
        if (entry.long_only && c.args.empty()) continue;
        EXPECT_TRUE(contains(passed, "PASSED: " + entry.name)) << entry.name;
    }
    for (const auto &name : c.never_run) {
        EXPECT_FALSE(contains(log, stand_in_ran(name))) << name;
        EXPECT_FALSE(contains(console, "Starting Child Test: " + name)) << name;
    }

    auto couldnt = with_prefix(console, "Couldn't exec: " + c.failed + " (");
    if (c.exec_fails) {
        ASSERT_EQ(couldnt.size(), 1u) << run.out;
        std::smatch code;
        ASSERT_TRUE(std::regex_match(couldnt[0], code, std::regex(R"(Couldn't exec: \S+ \((-\d+)\))")))
            << couldnt[0];
        EXPECT_LT(std::stoi(code[1]), 0);
    } else {
        EXPECT_TRUE(couldnt.empty()) << run.out;
        EXPECT_TRUE(contains(log, stand_in_ran(c.failed)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, SuiteFailure,
    ::testing::Values(
        // runmissing exits with 7 instead of 0.
        FailureCase{"suite-early-fail", {}, "runmissing", 7, {"spawnpair"}, false},
        // runmissing is not in the store: its child copy ends with 2989.
        FailureCase{"suite-missing", {}, "runmissing", 0xBAD, {"spawnpair"}, true},
        // the long-only wreckmill exits with 9999 instead of 10000.
        FailureCase{"suite-late-fail", {"-long"}, "wreckmill", 9999,
                    {"tumble", "tumblemix", "tumbletwo"}, false}));

TEST(SuiteRunner, ReportsARefusedForkAsAFailureOfTheEntry) {
    // runplain's stand-in leaves a child holding every free frame behind.
    auto run = run_machine({"run", "--store", test_store("suite-no-fork"), "--memory", "4",
                            "--timeout", "60", "suiterun"});
    auto console = console_lines(run);
    auto log = run.log_lines();
    ASSERT_GE(count_prefix(log, "stand-in hog holds "), 1) << run.log;
    EXPECT_TRUE(contains(console, "PASSED: runplain")) << run.out;
    std::smatch refused;
    ASSERT_FALSE(console.empty());
    ASSERT_TRUE(std::regex_match(console.back(), refused,
                                 std::regex(R"(FAILED: runmissing \(fork returned (-\d+)\))")))
        << run.out;
    EXPECT_TRUE(contains(log, console.back() + "\\n")) << run.log;
    EXPECT_FALSE(contains(console, "Starting Child Test: runmissing"));
    EXPECT_EQ(count_prefix(console, "Waiting for Child Test: runmissing"), 0)
        << "no child to wait for";
    EXPECT_FALSE(contains(log, stand_in_ran("runmissing")));
    EXPECT_EQ(exit_status(run), 0xDEAD) << run.err;
}

TEST(SuiteRunner, ShortRunPassesWhenOnlyALongEntryWouldFail) {
    auto run = run_in(test_store("suite-late-fail"), {"suiterun"});
    expect_whole_suite_passed(run, false, "suiterun");
}

// The real store on the default machine.
TEST(RealSuite, ShortRunSkipsTheSevenLongEntries) {
    auto run = run_in(store_path(), {"suiterun"}, "300");
    auto console = console_lines(run);
    for (const auto &entry : kSuite) {
        std::string skip = "Skipping: " + entry.name + " (enable with suiterun -long)";
        EXPECT_EQ(count_exact(console, skip), entry.long_only ? 1 : 0) << entry.name;
        EXPECT_EQ(count_exact(console, "PASSED: " + entry.name), entry.long_only ? 0 : 1)
            << entry.name << "\n" << run.out;
    }
    EXPECT_EQ(exit_status(run), 0) << run.err;
}

TEST(RealSuite, LongRunPassesEveryEntry) {
    auto run = run_in(store_path(), {"suiterun", "-long"}, "600");
    auto console = console_lines(run);
    for (const auto &entry : kSuite)
        EXPECT_EQ(count_exact(console, "PASSED: " + entry.name), 1) << entry.name << "\n" << run.out;
    EXPECT_EQ(count_prefix(console, "FAILED: "), 0) << run.out;
    EXPECT_EQ(count_prefix(console, "Skipping: "), 0);
    EXPECT_EQ(exit_status(run), 0) << run.err;
}

}  // namespace
}  // namespace d7e::test::suite
