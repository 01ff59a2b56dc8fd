// The crash and fault tests on the real store: the wreckmill tree and its
// wreckling, the wild store of strayref and the halt of stopworld.
#include <gtest/gtest.h>

#include <map>

#include "suite_support.h"

namespace d7e::test::suite {
namespace {

// Wreckling writes its lines under this label as well, so the prefix does not tell which of the
// two programs is speaking.
const std::string kMill = "(^_^)_wreckmill:";

// Keeps the lines that match the pattern as a whole, in log order. Each smatch holds iterators
// into the caller's strings, so the vector passed in must outlive the result and stay unchanged; a
// temporary would leave them dangling.
std::vector<std::smatch> matches(const std::vector<std::string> &lines, const std::regex &shape) {
    std::vector<std::smatch> found;
    for (const auto &line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, shape)) found.push_back(match);
    }
    return found;
}

// Each of seven turns doubles the number of processes, which gives 2^7 = 128. All but the root are
// forked and reaped once, hence 127 sleep lines and 127 reaps against 128 of the other lines.
TEST(Wreckmill, GrowsATreeOf128AndOnlyTheRootSucceeds) {
    auto run = run_in(store_path(), {"wreckmill"}, "120");
    auto log = run.log_lines();
    ASSERT_GE(log.size(), 3u) << run.err;
    EXPECT_EQ(log[0], kMill + " START__TYPE_COMPLETE");
    EXPECT_EQ(log[1], kMill + "Starting forks");
    EXPECT_EQ(exit_status(run), 10000) << run.err;

    auto sleeps = matches(log, std::regex(R"(\(\^_\^\)_wreckmill:   Starting sleep I am (\d+))"));
    auto done = matches(log, std::regex(R"(\(\^_\^\)_wreckmill:   Done with my forks, I am (\d+))"));
    auto reaped = matches(log, std::regex(
        R"(\(\^_\^\)_wreckmill:   Reaped child (\d+) with status (-?\d+), I am (\d+))"));
    auto programs = matches(log, std::regex(
        R"(\(\^_\^\)_wreckmill:   My program is wreckling, my argument is evil test and (\d+) TID=(\d+))"));
    EXPECT_EQ(sleeps.size(), 127u);
    ASSERT_EQ(done.size(), 128u);
    EXPECT_EQ(reaped.size(), 127u);
    // Must stop the test on a mismatch, because programs[0] is used below.
    ASSERT_EQ(programs.size(), 128u);
    EXPECT_EQ(count_exact(log, kMill + "   I am an exec-ed parent"), 128);

    // Every process carries the root's id; the root is the one process
    // that made no "Starting sleep" line, and exec kept its id.
    std::string root = programs[0][1];
    std::map<std::string, int> children_reaped;
    // Each id starts with a zero entry, so that the 64 processes without children are counted in
    // the shape as well.
    for (const auto &m : done) children_reaped[m[1]] = 0;
    EXPECT_EQ(children_reaped.size(), 128u) << "every process has its own id";
    for (const auto &m : programs) {
        EXPECT_EQ(m[1], root);
        // The id wreckling reports must be one that finished its forks, which shows that exec did
        // not change it.
        EXPECT_TRUE(children_reaped.count(m[2])) << "wreckling ran in an unknown task " << m[2];
    }
    for (const auto &m : sleeps) EXPECT_NE(m[1], root);
    for (const auto &m : reaped) {
        EXPECT_EQ(m[1], m[2]) << "a tree process exits with its own id";
        // Group 3 is the parent. An id not seen before would add an entry and upset the shape
        // below.
        children_reaped[m[3]]++;
    }
    // Seven turns: the root reaps seven, a child made in turn i reaps 6 - i.
    std::map<int, int> shape;
    for (const auto &[tid, count] : children_reaped) shape[count]++;
    // Turn i, counted from 0, makes 2^i processes that reap 6 - i each: turn 0 makes one that
    // reaps 6, turn 6 makes 64 that reap none. The last entry is the root.
    std::map<int, int> expected{{0, 64}, {1, 32}, {2, 16}, {3, 8}, {4, 4}, {5, 2}, {6, 1}, {7, 1}};
    EXPECT_EQ(shape, expected);
    // The shape shows that one process reaped seven, and this shows that it was the root.
    EXPECT_EQ(children_reaped[root], 7);

    EXPECT_EQ(count_exact(log, kMill + " END__SUCCESS"), 1);
    EXPECT_EQ(count_exact(log, kMill + " END__FAIL"), 0);
    EXPECT_EQ(log.back(), kMill + " END__SUCCESS") << "the root finishes after the whole tree";
}

// The forks go as before, but then each exec fails and the process exits with -40, which its
// parent sees in the reap line. The root ends the same way, so the run's own status is -40 too.
TEST(Wreckmill, EveryProcessEndsWithMinus40WhenWrecklingIsMissing) {
    auto run = run_in(test_store("crash-alone"), {"wreckmill"}, "120");
    auto log = run.log_lines();
    auto reaped = matches(log, std::regex(
        R"(\(\^_\^\)_wreckmill:   Reaped child (\d+) with status (-?\d+), I am (\d+))"));
    EXPECT_EQ(count_prefix(log, kMill + "   Done with my forks, I am "), 128);
    ASSERT_EQ(reaped.size(), 127u) << run.log;
    for (const auto &m : reaped) EXPECT_EQ(m[2], "-40") << m[0];
    EXPECT_EQ(count_prefix(log, kMill + "   My program is"), 0);
    EXPECT_EQ(count_prefix(log, kMill + " END__"), 0) << "a failed exec writes no end line";
    EXPECT_EQ(exit_status(run), -40) << run.err;
}

// The parameter holds the arguments after the program name: none, or the text without the id.
class WrecklingTooFewArguments : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(WrecklingTooFewArguments, ExitsWithMinus50AndWritesNothing) {
    std::vector<std::string> program{"wreckling"};
    program.insert(program.end(), GetParam().begin(), GetParam().end());
    auto run = run_in(store_path(), program);
    // Not even a start marker may appear, so the arguments must be checked before anything is
    // written.
    EXPECT_EQ(run.log, "");
    EXPECT_EQ(exit_status(run), -50) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Arguments, WrecklingTooFewArguments,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"evil test"}));

// The first run learns which id the task gets, and the second passes that id back. This works
// because equal runs hand out equal ids.
TEST(Wreckling, SucceedsOnlyWhenItsIdIsTheGivenOne) {
    // A foreign id: no success, the status is the task's own id.
    auto stranger = run_in(store_path(), {"wreckling", "evil test", "0"});
    auto log = stranger.log_lines();
    ASSERT_EQ(log.size(), 2u) << stranger.log;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(log[0], match, std::regex(
        R"(\(\^_\^\)_wreckmill:   My program is wreckling, my argument is evil test and 0 TID=(\d+))")))
        << log[0];
    EXPECT_EQ(log[1], kMill + "   I am an exec-ed parent");
    auto tid = exit_status(stranger);
    ASSERT_TRUE(tid.has_value()) << stranger.err;
    EXPECT_EQ(std::to_string(*tid), match[1].str());

    // The same machine gives the same id again: now it is the root.
    auto root = run_in(store_path(), {"wreckling", "evil test", std::to_string(*tid)});
    auto root_log = root.log_lines();
    // The two lines of the first run are followed by one more, the success line.
    ASSERT_EQ(root_log.size(), 3u) << root.log;
    EXPECT_EQ(root_log[2], kMill + " END__SUCCESS");
    EXPECT_EQ(exit_status(root), 10000) << root.err;
}

TEST(Wreckling, CutsALineTooLongForItsBuffer) {
    std::string word(300, 'w');
    auto run = run_in(store_path(), {"wreckling", word, "0"});
    auto log = run.log_lines();
    ASSERT_EQ(log.size(), 2u) << run.log;
    std::string whole = "   My program is wreckling, my argument is " + word + " and 0 TID=";
    // The text before the word takes 43 characters, so the cut at 199 leaves 156 of the 300 w's,
    // and neither the second argument nor the id is printed.
    EXPECT_EQ(log[0], kMill + whole.substr(0, 199));
    EXPECT_EQ(log[1], kMill + "   I am an exec-ed parent");
    auto status = exit_status(run);
    ASSERT_TRUE(status.has_value()) << run.err;
    // The given id 0 is not the task's own, so the status is again that id and not 10000.
    EXPECT_GT(*status, 0) << "the cut line does not change the outcome";
}

TEST(Strayref, IsKilledAndTheWildPointerLineComesLast) {
    auto run = run_in(store_path(), {"strayref"});
    auto log = run.log_lines();
    ASSERT_EQ(log.size(), 2u) << run.log;
    EXPECT_EQ(log[0], "(^_^)_strayref: START__TYPE_ABORT");
    // The size may vary and is matched as digits, while the address must be exactly the one shown.
    // The two adjacent literals form one pattern.
    EXPECT_TRUE(std::regex_match(log[1], std::regex(
        R"(Trying to access memory too far from top of the stack \(size: \d+mb\)\. )"
        R"(Do you have a wild pointer\? \(0x31337000\))")))
        << log[1];
    EXPECT_EQ(exit_status(run), -2) << run.err;
}

TEST(Stopworld, HaltsTheMachineBeforeAnyEndLine) {
    auto run = run_in(store_path(), {"stopworld"});
    // Comparing the whole log shows that nothing follows the start line.
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{"(^_^)_stopworld: START__TYPE_ABORT"});
    EXPECT_NE(run.err.find("machine: halted"), std::string::npos) << run.err;
    // A halted machine reports no exit status at all, which differs from a status of 0.
    EXPECT_FALSE(exit_status(run).has_value()) << run.err;
}

}  // namespace
}  // namespace d7e::test::suite
