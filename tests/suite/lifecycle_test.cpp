// The process life-cycle test programs on the real store: the exact lines
// each writes to the host log, its console output and its exit status.
#include <gtest/gtest.h>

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
    auto run = run_in(store_path(), {"spawnpair"});
    auto log = run.log_lines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "(^_^)_spawnpair: START__TYPE_COMPLETE");
    EXPECT_EQ(count_exact(log, "(^_^)_spawnpair: END__SUCCESS"), 2) << run.log;
    auto parent = with_prefix(log, "(^_^)_spawnpair:parent: tid = ");
    auto child = with_prefix(log, "(^_^)_spawnpair:child: tid = ");
    ASSERT_EQ(parent.size(), 1u) << run.log;
    ASSERT_EQ(child.size(), 1u) << run.log;
    EXPECT_NE(parent[0].substr(parent[0].rfind(' ')), child[0].substr(child[0].rfind(' ')));
    EXPECT_EQ(log.size(), 5u) << run.log;
    EXPECT_EQ(exit_status(run), 1) << run.err;
}

// The flood tests: a note per child with distinct ids, then success and 42.
struct FloodCase {
    std::string program;
    std::string parent_line;   // regex of the line that names the parent
};

class Flood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Flood, MakesAThousandChildrenAndExits42) {
    const auto &c = GetParam();
    auto run = run_in(store_path(), {c.program}, "120");
    auto log = run.log_lines();
    std::string prefix = "(^_^)_" + c.program + ":";
    ASSERT_GE(log.size(), 3u) << run.err;
    EXPECT_EQ(log[0], prefix + " START__TYPE_COMPLETE");
    EXPECT_TRUE(std::regex_match(log[1], std::regex(c.parent_line))) << log[1];
    EXPECT_EQ(log.back(), prefix + " END__SUCCESS");
    std::set<std::string> ids;
    for (size_t i = 2; i + 1 < log.size(); i++) {
        ASSERT_TRUE(starts_with(log[i], prefix + "child: ")) << log[i];
        ids.insert(log[i].substr(prefix.size() + 7));
    }
    EXPECT_EQ(log.size(), 1003u) << "a thousand children on the default machine";
    EXPECT_EQ(ids.size(), log.size() - 3) << "every child has its own id";
    EXPECT_EQ(exit_status(run), 42) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Flood,
    ::testing::Values(FloodCase{"spawnreapflood", R"(\(\^_\^\)_spawnreapflood:parent: \d+)"},
                      FloodCase{"spawnquitflood", R"(parent pid: \d+)"}),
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
