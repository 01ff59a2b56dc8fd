// The process life-cycle test programs on the real store: the exact lines
// each writes to the host log, its console output and its exit status.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "suite_support.h"

namespace d7e::test::suite {
namespace {

// Programs whose log is one fixed sequence of lines.
struct FixedCase {
    std::string program;
    std::vector<std::string> log;
    int status;
    std::string console;
};

void PrintTo(const FixedCase &c, std::ostream *os) { *os << c.program; }

class FixedLog : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedLog, WritesExactlyItsLinesAndExitsAsExpected) {
    const auto &c = GetParam();
    auto run = run_in(store_path(), {c.program});
    EXPECT_EQ(run.log_lines(), c.log) << run.err;
    EXPECT_EQ(exit_status(run), c.status) << run.err;
    EXPECT_EQ(run.out, c.console);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FixedLog,
    ::testing::Values(
        FixedCase{"helloline",
                  {"(^_^)_helloline: START__TYPE_COMPLETE", "(^_^)_helloline: END__SUCCESS"},
                  0, "Hello World!\n"},
        FixedCase{"spawnreap",
                  {"(^_^)_spawnreap: START__TYPE_COMPLETE", "(^_^)_spawnreap: END__SUCCESS"}, 0, ""},
        FixedCase{"reapident",
                  {"(^_^)_reapident: START__TYPE_COMPLETE", "(^_^)_reapident: END__SUCCESS"}, 0, ""},
        FixedCase{"runmissing",
                  {"(^_^)_runmissing: START__TYPE_COMPLETE", "(^_^)_runmissing: END__SUCCESS"}, 0, ""},
        // runplain becomes runplainkid, which finishes under runplain's label.
        FixedCase{"runplain",
                  {"(^_^)_runplain: START__TYPE_COMPLETE",
                   "(^_^)_runplain:runplainkid main() starting...", "(^_^)_runplain: END__SUCCESS"},
                  1, ""},
        // Started on its own it still reports as runplain, with no start line.
        FixedCase{"runplainkid",
                  {"(^_^)_runplain:runplainkid main() starting...", "(^_^)_runplain: END__SUCCESS"},
                  1, ""}),
    [](const auto &info) { return info.param.program; });

TEST(Lifecycle, SelfidentLogsItsIdBetweenStartAndSuccess) {
    auto run = run_in(store_path(), {"selfident"});
    auto log = run.log_lines();
    ASSERT_EQ(log.size(), 3u) << run.log;
    EXPECT_EQ(log[0], "(^_^)_selfident: START__TYPE_COMPLETE");
    EXPECT_TRUE(std::regex_match(log[1], std::regex(R"(selfident: my pid is: [1-9]\d*)"))) << log[1];
    EXPECT_EQ(log[2], "(^_^)_selfident: END__SUCCESS");
    EXPECT_EQ(exit_status(run), 0) << run.err;
}

TEST(Lifecycle, SpawnpairEndsTwiceOncePerProcess) {
    RunOptions traced;
    traced.trace = true;
    auto run = run_machine({"run", "--store", test_store("lifecycle-wrapped"), "--timeout", "60",
                            "outlive", "spawnpair"},
                           traced);
    auto log = run.log_lines();
    ASSERT_EQ(log.size(), 5u) << run.log;
    EXPECT_EQ(log[0], "(^_^)_spawnpair: START__TYPE_COMPLETE");
    EXPECT_EQ(count_exact(log, "(^_^)_spawnpair: END__SUCCESS"), 2) << run.log;
    std::regex note(R"(\(\^_\^\)_spawnpair:(parent|child): tid = (\d+))");
    std::map<std::string, std::string> tids;
    for (const auto &line : log) {
        std::smatch m;
        if (std::regex_match(line, m, note)) tids[m[1]] = m[2];
    }
    ASSERT_EQ(tids.size(), 2u) << run.log;
    EXPECT_NE(tids["parent"], tids["child"]);
    // Both processes end with status 1; the wrapper passes on the parent's.
    for (const auto &[role, tid] : tids) {
        std::regex status_call(R"(\d+ tick \d+ tid )" + tid + R"( set_exit_status\(1\) = 0)");
        auto trace = run.trace_lines();
        EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                                [&](const std::string &l) { return std::regex_match(l, status_call); }))
            << role << " " << tid;
    }
    EXPECT_EQ(exit_status(run), 1) << run.err;
}

// The flood tests: one note per child made, each with the id fork gave,
// then success and 42. The kernel may refuse a fork before the thousandth
// (it limits the tasks alive or unreaped); the flood then ends there.
struct FloodCase {
    std::string program;
    std::string parent_line;   // regex of the line that names the parent
    bool reaps;                // each child is waited for before the next
};

void PrintTo(const FloodCase &c, std::ostream *os) { *os << c.program; }

class Flood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Flood, MakesChildrenUntilAThousandOrARefusalAndExits42) {
    const auto &c = GetParam();
    RunOptions traced;
    traced.trace = true;
    auto run = run_machine({"run", "--store", store_path(), "--timeout", "120", c.program}, traced);
    auto log = run.log_lines();
    std::string prefix = "(^_^)_" + c.program + ":";
    ASSERT_GE(log.size(), 3u) << run.err;
    EXPECT_EQ(log[0], prefix + " START__TYPE_COMPLETE");
    std::smatch parent;
    ASSERT_TRUE(std::regex_match(log[1], parent, std::regex(c.parent_line))) << log[1];
    EXPECT_EQ(log.back(), prefix + " END__SUCCESS");
    EXPECT_EQ(exit_status(run), 42) << run.err;

    std::vector<std::string> noted;
    for (size_t i = 2; i + 1 < log.size(); i++) {
        ASSERT_TRUE(starts_with(log[i], prefix + "child: ")) << log[i];
        noted.push_back(log[i].substr(prefix.size() + 7));
    }

    // The parent's own calls, as the kernel saw them.
    std::regex call(R"(\d+ tick \d+ tid )" + parent[1].str() + R"( (fork|wait)\(.*\) = (-?\d+))");
    std::vector<std::string> made;
    std::vector<std::string> reaped;
    bool refused = false;
    for (const auto &line : run.trace_lines()) {
        std::smatch m;
        if (!std::regex_match(line, m, call)) continue;
        if (m[1] == "wait") {
            reaped.push_back(m[2]);
            continue;
        }
        ASSERT_FALSE(refused) << "no fork after the refused one";
        if (std::stoi(m[2]) < 0)
            refused = true;
        else
            made.push_back(m[2]);
    }
    EXPECT_EQ(noted, made) << "one note per child, with the id fork returned";
    EXPECT_LE(made.size(), 1000u);
    EXPECT_TRUE(refused || made.size() == 1000u) << made.size() << " children, no refusal";
    EXPECT_EQ(reaped, c.reaps ? made : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Flood,
    ::testing::Values(FloodCase{"spawnreapflood", R"(\(\^_\^\)_spawnreapflood:parent: (\d+))", true},
                      FloodCase{"spawnquitflood", R"(parent pid: (\d+))", false}),
    [](const auto &info) { return info.param.program; });

TEST(Lifecycle, RunplainWithoutItsKidLogsTheExecErrorAndFails) {
    auto run = run_in(test_store("lifecycle-alone"), {"runplain"});
    auto log = run.log_lines();
    ASSERT_EQ(log.size(), 3u) << run.log;
    EXPECT_EQ(log[0], "(^_^)_runplain: START__TYPE_COMPLETE");
    EXPECT_TRUE(std::regex_match(log[1], std::regex(R"(\(\^_\^\)_runplain:Err -\d+ on line 28: `exec\(name,args\)')")))
        << log[1];
    EXPECT_EQ(log[2], "(^_^)_runplain: END__FAIL");
    EXPECT_EQ(exit_status(run), -1) << run.err;
    EXPECT_NE(run.err.find("machine: FAIL runplain:"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace d7e::test::suite
