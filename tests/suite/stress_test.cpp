// The stress runners against stores of stand-ins: complete runs (reap
// counts, per-program runs, progress lines) and the failure paths (a
// program that cannot be executed, an unexpected status, magic mode).
#include <gtest/gtest.h>

#include <map>

#include "suite_support.h"

namespace d7e::test::suite {
namespace {

// One row of a runner's table. The code fills expected for all three tables: from sound_status for
// tumble and tumbletwo, from the row itself for tumblemix. TumblePass adds these values up into
// the statuses a whole run must show.
struct TableEntry {
    std::string name;
    int runs;
    int expected;   // tumblemix only
};

// What each test program ends with on a sound kernel (and its stand-in
// mimics); the runners' own tables say it for tumblemix.
int sound_status(const std::string &name) {
    // A function-local static is built on the first call, so it is ready when the tables below
    // call this function during their own initialisation.
    static const std::map<std::string, int> statuses = {
        {"dozecheck", 42}, {"reapident", 0}, {"strayref", -2}, {"runplain", 1},
        {"helloline", 0},  {"selfident", 0}, {"parkwake", 0},  {"unmapcheck", 0},
        {"imageprobe", 0}, {"spawnreap", 0},
    };
    // at() throws for a name that is not listed. The tables below call this during static
    // initialisation, where nothing catches it, so a program added to TUMBLE or TUMBLE_TWO needs
    // its status here or the test program ends before it runs a test.
    return statuses.at(name);
}

// The runners' tables, from the lines the runners are built from.
const std::vector<TableEntry> kTumble = {
#define TUMBLE(name, runs) {name, runs, sound_status(name)},
#include "runner_tables.def"
};
// Rows keep the order they have in the included file. The progress checks compare line i with
// entry i, so that order is part of what is tested.
const std::vector<TableEntry> kTumbleTwo = {
#define TUMBLE_TWO(name, runs) {name, runs, sound_status(name)},
#include "runner_tables.def"
};
// The macro takes the status before the runs, while TableEntry holds the runs first, so the two
// are swapped here. The status comes from the row, and sound_status need not know these programs.
const std::vector<TableEntry> kTumbleMix = {
#define TUMBLE_MIX(name, status, runs) {name, runs, status},
#include "runner_tables.def"
};

// Stores the runners are tried on: stand-ins that log one line per run,
// or the real test programs, each of which writes one start line per run.
enum class Programs { StandIns, Real };

std::string store_of(Programs programs) {
    return programs == Programs::Real ? store_path() : test_store("stress-pass");
}

// A real program is found by the start of its start line, as the type after START__TYPE_ is left
// open. The ": " after the name keeps a longer name, as tumbletwo for tumble, from being counted
// too.
int runs_seen(const std::vector<std::string> &log, const std::string &name, Programs programs) {
    return programs == Programs::Real ? count_prefix(log, "(^_^)_" + name + ": START__TYPE_")
                                      : count_exact(log, "stand-in " + name + " ran");
}

std::string stand_in_ran(const std::string &name) { return "stand-in " + name + " ran"; }

int total_runs(const std::vector<TableEntry> &table) {
    int total = 0;
    for (const auto &entry : table) total += entry.runs;
    return total;
}

// Checks one block of progress lines: one line per entry in table order,
// "NAME: N left", whose used-up runs add up to the reaps counted so far.
void expect_progress_block(const std::vector<std::string> &block, const std::string &prefix,
                           const std::vector<TableEntry> &table, int reaps,
                           std::vector<int> &last_left) {
    // A failed ASSERT leaves only this helper, not the test that called it. It also guards
    // block[i] below when the caller had to cut the block short at the end of the log.
    ASSERT_EQ(block.size(), table.size());
    int used = 0;
    for (size_t i = 0; i < table.size(); i++) {
        std::smatch match;
        // The prefix holds characters that mean something in a regex, so each ^, ( and ) gets a
        // backslash: "(^_^)_tumble:" becomes "\(\^_\^\)_tumble:". The entry name goes in as it is
        // and must therefore hold no such characters.
        std::regex shape(std::regex_replace(prefix, std::regex(R"([\^()])"), R"(\$&)") +
                         table[i].name + R"(: (-?\d+) left)");
        ASSERT_TRUE(std::regex_match(block[i], match, shape)) << block[i];
        int left = std::stoi(match[1]);
        // A figure may stay the same from one block to the next but not rise. The caller starts
        // last_left with the runs of the table, so the first block is bounded as well.
        EXPECT_LE(left, last_left[i]) << block[i];
        EXPECT_GE(left, 0) << block[i];
        last_left[i] = left;
        // An entry of 20 runs with 17 left adds 3. Over the whole table these shares must give the
        // number of reaps so far, so at reap 50 they add up to 50.
        used += table[i].runs - left;
    }
    EXPECT_EQ(used, reaps) << "runs used up at reap " << reaps;
}

// The table is held by pointer to one of the vectors above, which live as long as the program, so
// a case copies no rows.
struct TumbleCase {
    std::string program;
    const std::vector<TableEntry> *table;
    Programs programs;
};

void PrintTo(const TumbleCase &c, std::ostream *os) {
    *os << c.program << (c.programs == Programs::Real ? " on the real store" : " on stand-ins");
}

class TumblePass : public ::testing::TestWithParam<TumbleCase> {};

// Takes the runner's own lines out of the log, compares totals with the table, then walks those
// lines once in order. Each must be a wait() line, except for the block of progress lines after
// every fiftieth reap, which is checked and skipped as a whole.
TEST_P(TumblePass, ReapsEveryRunAndWritesProgressEveryFiftyReaps) {
    const auto &c = GetParam();
    const auto &table = *c.table;
    auto run = run_in(store_of(c.programs), {c.program}, "120");
    auto log = run.log_lines();
    std::string prefix = "(^_^)_" + c.program + ":";
    // A child writes this under the runner's prefix, at a moment that depends on scheduling. Left
    // among the runner's lines it would break the walk below, which goes by position.
    const std::string child_note = prefix + "After fork(): I am a child!";

    // The runner's own lines, without the notes of its children.
    std::vector<std::string> own;
    for (const auto &line : with_prefix(log, prefix))
        if (line != child_note) own.push_back(line);
    // The first and last line must be two different lines for the checks below and for the loop
    // that leaves both out.
    ASSERT_GE(own.size(), 2u) << run.log;
    EXPECT_EQ(own.front(), prefix + " START__TYPE_COMPLETE");
    EXPECT_EQ(own.back(), prefix + " END__SUCCESS");
    EXPECT_EQ(exit_status(run), 0) << run.err;

    const int total = total_runs(table);
    // Each run takes one child and one reap, so the child notes and the wait() lines must both
    // equal the sum of the table's runs.
    EXPECT_EQ(count_exact(log, child_note), total);
    EXPECT_EQ(count_prefix(own, prefix + "wait() done: "), total);
    // Runs are counted by name over the whole log, so this holds only while a program has a single
    // row in its table.
    for (const auto &entry : table)
        EXPECT_EQ(runs_seen(log, entry.name, c.programs), entry.runs) << entry.name;

    // Statuses are only counted, the kernel-killed -2 among them.
    std::map<int, int> statuses;
    std::regex done(std::regex_replace(prefix, std::regex(R"([\^()])"), R"(\$&)") +
                    R"(wait\(\) done: (\d+) with status (-?\d+))");
    std::vector<int> last_left;
    for (const auto &entry : table) last_left.push_back(entry.runs);
    int reaps = 0;
    // Starts after the start line and stops before the end line, both checked above.
    for (size_t i = 1; i + 1 < own.size(); i++) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(own[i], match, done)) << "unexpected line " << own[i];
        statuses[std::stoi(match[2])]++;
        reaps++;
        // The wait() line of reap 50 is own[50], as own[0] is the start line. With a table of 10
        // rows its block is own[51] to own[60].
        if (reaps % 50 == 0) {
            // The end is clipped to the log, so a missing or cut block arrives short and fails the
            // size check in the helper instead of reading past the end.
            std::vector<std::string> block(own.begin() + i + 1,
                                           own.begin() + std::min(own.size(), i + 1 + table.size()));
            expect_progress_block(block, prefix, table, reaps, last_left);
            // Moves to the last line of the block; the i++ of the loop then reaches the next
            // wait() line.
            i += table.size();
        }
    }
    EXPECT_EQ(reaps, total);
    // Rows with the same status share one count, as helloline and selfident do for 0. Comparing
    // whole maps ignores the order in which children end, and also catches a status that no row
    // expects.
    std::map<int, int> expected_statuses;
    for (const auto &entry : table) expected_statuses[entry.expected] += entry.runs;
    EXPECT_EQ(statuses, expected_statuses);
}

INSTANTIATE_TEST_SUITE_P(
    Runners, TumblePass,
    ::testing::Values(TumbleCase{"tumble", &kTumble, Programs::StandIns},
                      TumbleCase{"tumbletwo", &kTumbleTwo, Programs::StandIns},
                      TumbleCase{"tumble", &kTumble, Programs::Real},
                      TumbleCase{"tumbletwo", &kTumbleTwo, Programs::Real}),
    [](const auto &info) {
        // The suffix keeps the names unique, since each runner appears once per kind of store.
        return info.param.program + (info.param.programs == Programs::Real ? "_real" : "_stand_ins");
    });

TEST(TumbleFailure, ChildThatCannotExecStopsTheRunWithAFailure) {
    // helloline (tumble) and selfident (tumbletwo) are missing.
    for (auto [program, missing] : {std::pair<std::string, std::string>{"tumble", "helloline"},
                                    {"tumbletwo", "selfident"}}) {
        // Names the runner in failure messages, as both share this loop body. A failed ASSERT ends
        // the whole test, so tumbletwo is then not tried.
        SCOPED_TRACE(program);
        RunOptions traced;
        // The log does not show the wait for the failed child, so the calls after it can only be
        // read from the kernel's trace.
        traced.trace = true;
        auto run = run_machine({"run", "--store", test_store("stress-missing"), "--timeout", "120",
                                program},
                               traced);
        auto log = run.log_lines();
        std::string prefix = "(^_^)_" + program + ":";
        int failed = index_of(log, prefix + "exec() failed (missing object?)");
        // index_of gives -1 for a missing line, and 0 would leave no line before it for log[failed
        // - 1].
        ASSERT_GE(failed, 1) << run.log;
        EXPECT_EQ(log[failed - 1], prefix + "After fork(): I am a child!");
        ASSERT_LT(failed + 1, int(log.size()));
        EXPECT_EQ(log[failed + 1], prefix + " END__FAIL");
        EXPECT_FALSE(contains(log, prefix + " END__SUCCESS"));
        EXPECT_NE(run.err.find("machine: FAIL " + program + ":"), std::string::npos) << run.err;
        EXPECT_EQ(exit_status(run), -1) << run.err;

        // Once the runner has reaped the child whose exec failed, its next
        // and last calls end it: nothing is logged for that wait.
        auto trace = run.trace_lines();
        // The failed exec tells which task was the child: a trace line ending in tid 5
        // exec("helloline", ...) = -2 gives "5".
        std::smatch m;
        std::string child;
        for (const auto &line : trace)
            if (std::regex_match(line, m, std::regex(R"(\d+ tick \d+ tid (\d+) exec\(")" + missing +
                                                     R"(".*\) = -\d+)")))
                child = m[1];
        ASSERT_FALSE(child.empty()) << "no failed exec of " << missing;
        ASSERT_FALSE(trace.empty());
        std::regex call(R"(\d+ tick \d+ tid (\d+) (.*))");
        ASSERT_TRUE(std::regex_match(trace[0], m, call)) << trace[0];
        // Copied into a string because the loop below matches into m again.
        const std::string runner = m[1];   // the first task makes the first call
        std::regex reaps_child(R"(wait\(0x[0-9a-f]+\) = )" + child);
        std::vector<std::string> after;
        bool reaped = false;
        // The push comes before the test for the wait, so the wait that reaps the child is not
        // itself among the calls in after.
        for (const auto &line : trace) {
            if (!std::regex_match(line, m, call) || m[1] != runner) continue;
            if (reaped) after.push_back(m[2]);
            if (std::regex_match(m[2].str(), reaps_child)) reaped = true;
        }
        EXPECT_TRUE(reaped) << run.trace;
        // The list must match exactly: any further call by the runner, such as another fork or a
        // write, would fail here.
        EXPECT_EQ(after, (std::vector<std::string>{"set_exit_status(-1) = 0",
                                                   "exit_thread() = (no return)"}));
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string &l) {
                                    return l.find("with status -559038737") != std::string::npos;
                                }),
                  0);
    }
}

TEST(TumbleCrowded, RetriesARefusedForkAfterATickAndStillFinishes) {
    // dozecheck's stand-in leaves a child holding all free memory for a while.
    RunOptions traced;
    traced.trace = true;
    auto run = run_machine({"run", "--store", test_store("stress-crowded"), "--memory", "4",
                            "--timeout", "120", "tumble"},
                           traced);
    auto log = run.log_lines();
    EXPECT_EQ(exit_status(run), 0) << run.err;
    // The full count shows that a refused fork does not use up a run: each is made good later.
    EXPECT_EQ(count_prefix(log, "(^_^)_tumble:wait() done: "), total_runs(kTumble));
    EXPECT_EQ(with_prefix(log, "(^_^)_tumble:").back(), "(^_^)_tumble: END__SUCCESS");
    // A refused fork writes nothing: every runner line has a known shape.
    std::regex known(R"(\(\^_\^\)_tumble:( START__TYPE_COMPLETE| END__SUCCESS|After fork\(\): I am a child!|)"
                     R"(wait\(\) done: \d+ with status -?\d+|\w+: \d+ left))");
    for (const auto &line : with_prefix(log, "(^_^)_tumble:"))
        EXPECT_TRUE(std::regex_match(line, known)) << line;

    // The runner's calls: each refused fork is followed by sleep(1).
    auto trace = run.trace_lines();
    ASSERT_FALSE(trace.empty());
    std::regex call(R"(\d+ tick \d+ tid (\d+) (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(trace[0], m, call));
    const std::string runner = m[1];
    // Only the runner's calls, in order, so the entry after a fork is the runner's next call even
    // when other tasks made calls in between.
    std::vector<std::string> calls;
    for (const auto &line : trace)
        if (std::regex_match(line, m, call) && m[1] == runner) calls.push_back(m[2]);
    int refused = 0;
    for (size_t i = 0; i < calls.size(); i++) {
        // A negative result marks a refusal: "fork() = -11" is checked, while "fork() = 7" made a
        // child and is passed over.
        if (!std::regex_match(calls[i], std::regex(R"(fork\(\) = -\d+)"))) continue;
        refused++;
        ASSERT_LT(i + 1, calls.size());
        EXPECT_TRUE(starts_with(calls[i + 1], "sleep(1) = ")) << calls[i + 1];
    }
    // Without a refusal the loop above checks nothing, and the test would pass without having
    // tried the retry.
    EXPECT_GT(refused, 0) << "the store is meant to make the kernel refuse forks";
}

// tumblemix: a complete run, in and out of magic mode.
struct MixCase {
    std::vector<std::string> args;
    Programs programs;
};

void PrintTo(const MixCase &c, std::ostream *os) {
    *os << "tumblemix" << (c.args.empty() ? "" : " " + c.args[0])
        << (c.programs == Programs::Real ? " on the real store" : " on stand-ins");
}

class MixPass : public ::testing::TestWithParam<MixCase> {};

// Checks the totals first, then the progress figures twice: as log lines against the table, and as
// console lines against the figures just read from the log.
TEST_P(MixPass, ReapsFiftyThreeRunsAndDrawsProgress) {
    const auto &c = GetParam();
    std::vector<std::string> program{"tumblemix"};
    program.insert(program.end(), c.args.begin(), c.args.end());
    auto run = run_in(store_of(c.programs), program, "120");
    auto log = run.log_lines();
    const std::string prefix = "(^_^)_tumblemix:";
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(with_prefix(log, prefix).front(), prefix + " START__TYPE_COMPLETE");
    EXPECT_EQ(with_prefix(log, prefix).back(), prefix + " END__SUCCESS");
    EXPECT_EQ(exit_status(run), 0) << run.err;
    EXPECT_EQ(run.err.find("failure marks"), std::string::npos) << run.err;

    const int total = total_runs(kTumbleMix);
    // The fixed 5 below follows from this total: 53 reaps pass a multiple of ten at 10, 20, 30, 40
    // and 50, and the last three draw nothing. A changed table needs both numbers looked at again.
    ASSERT_EQ(total, 53);
    EXPECT_EQ(count_prefix(log, prefix + " After wait(): pid = "), total);
    EXPECT_EQ(count_prefix(log, prefix + "after fork(): I am a child (prog "), total);
    for (const auto &entry : kTumbleMix) {
        EXPECT_EQ(runs_seen(log, entry.name, c.programs), entry.runs) << entry.name;
        // The pid in the middle varies, so the line is matched at both ends. The ", prog = "
        // before the name keeps a name that merely ends the same way from counting.
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&](const std::string &l) {
                                    return starts_with(l, prefix + " After wait(): pid = ") &&
                                           l.size() > entry.name.size() &&
                                           l.ends_with(", prog = " + entry.name);
                                }),
                  entry.runs)
            << entry.name;
    }

    // Progress after every tenth reap: twelve log lines in table order,
    // and the same figures as one console line of bracketed items.
    std::vector<int> last_left;
    for (const auto &entry : kTumbleMix) last_left.push_back(entry.runs);
    // Picks progress lines by the names in the table. Other lines between them are dropped, so the
    // checks below hold their order, not that they stand next to each other.
    auto progress = [&](const std::string &line) {
        for (const auto &entry : kTumbleMix)
            if (starts_with(line, prefix + entry.name + ": ") && line.ends_with(" left")) return true;
        return false;
    };
    std::vector<std::string> blocks;
    for (const auto &line : log)
        if (progress(line)) blocks.push_back(line);
    // Must stop the test on failure, since the loop below cuts five slices of this size out of
    // blocks.
    ASSERT_EQ(blocks.size(), 5 * kTumbleMix.size());
    std::vector<std::string> console = split_lines(run.out);
    std::vector<std::string> bracket_lines;
    for (const auto &line : console)
        if (starts_with(line, "[")) bracket_lines.push_back(line);
    ASSERT_EQ(bracket_lines.size(), 5u) << run.out;
    for (int point = 0; point < 5; point++) {
        std::vector<std::string> block(blocks.begin() + point * kTumbleMix.size(),
                                       blocks.begin() + (point + 1) * kTumbleMix.size());
        // Has to come before the items are built: it stores the figures of this block in
        // last_left, from which the expected console line is made, "[deepframe,3]" for 3 left.
        expect_progress_block(block, prefix, kTumbleMix, (point + 1) * 10, last_left);
        std::string items;
        for (size_t i = 0; i < kTumbleMix.size(); i++)
            items += "[" + kTumbleMix[i].name + "," + std::to_string(last_left[i]) + "]";
        EXPECT_EQ(bracket_lines[point], items);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MixPass,
                         ::testing::Values(MixCase{{}, Programs::StandIns},
                                           MixCase{{"MAGIC"}, Programs::StandIns},
                                           MixCase{{"magic"}, Programs::StandIns},
                                           MixCase{{}, Programs::Real},
                                           MixCase{{"MAGIC"}, Programs::Real}),
                         [](const auto &info) {
                             const auto &c = info.param;
                             return (c.args.empty() ? std::string("plain") : c.args[0]) +
                                    (c.programs == Programs::Real ? "_real" : "_stand_ins");
                         });

// One store and argument list that must make tumblemix fail, with the count of failure marks the
// machine should report on its error output.
struct MixFailureCase {
    std::string store;
    std::vector<std::string> args;
    int failure_marks;   // 0: the hook is never invoked
};

void PrintTo(const MixFailureCase &c, std::ostream *os) {
    *os << "tumblemix in " << c.store << (c.args.empty() ? "" : " with " + c.args[0]);
}

class MixFailure : public ::testing::TestWithParam<MixFailureCase> {};

std::string marks_line(int marks) { return "machine: failure marks: " + std::to_string(marks); }

// Checks what the failures have in common, then the lines that lead up to END__FAIL, which depend
// on the store.
TEST_P(MixFailure, EndsWithAHandWrittenFailLineAndMinusOne) {
    const auto &c = GetParam();
    std::vector<std::string> program{"tumblemix"};
    program.insert(program.end(), c.args.begin(), c.args.end());
    auto run = run_in(test_store(c.store), program, "120");
    auto log = run.log_lines();
    const std::string prefix = "(^_^)_tumblemix:";

    EXPECT_EQ(exit_status(run), -1) << run.err;
    // One line exactly, also in stress-missing, where both the child and the runner meet the
    // failure.
    EXPECT_EQ(count_exact(log, prefix + " END__FAIL"), 1) << run.log;
    EXPECT_FALSE(contains(log, prefix + " END__SUCCESS"));
    // The hand-written line invokes no test-end hook.
    EXPECT_EQ(run.err.find("verdicts"), std::string::npos) << run.err;
    // With no marks expected the phrase must be absent altogether; a report of zero marks would
    // fail too.
    if (c.failure_marks == 0)
        EXPECT_EQ(run.err.find("failure marks"), std::string::npos) << run.err;
    else
        EXPECT_NE(run.err.find(marks_line(c.failure_marks)), std::string::npos) << run.err;

    int end = index_of(log, prefix + " END__FAIL");
    ASSERT_GE(end, 1);
    // The store name selects the expected lines. Any store other than stress-missing is held to
    // deepframe ending with 7, so a new store needs a branch of its own.
    if (c.store == "stress-missing") {
        int failed = index_of(log, prefix + "exec() failed");
        ASSERT_GE(failed, 1) << run.log;
        EXPECT_TRUE(std::regex_match(log[failed - 1],
                                     std::regex(R"(\(\^_\^\)_tumblemix:after fork\(\): I am a child )"
                                                R"(\(prog helloline, tid \d+\))")))
            << log[failed - 1];
        // Other lines may come between the failed exec and the end line, so only their order is
        // checked. In the branch below the lines must be adjacent.
        EXPECT_LT(failed, end);
    } else {
        EXPECT_EQ(log[end - 1], "=( TEST FAILED: deepframe; EXPECT 42 GOT 7");
        EXPECT_TRUE(std::regex_match(log[end - 2], std::regex(R"(\(\^_\^\)_tumblemix: After wait\(\): )"
                                                              R"(pid = \d+, prog = deepframe)")))
            << log[end - 2];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, MixFailure,
    ::testing::Values(
        // helloline cannot be executed: the child and the runner each mark.
        MixFailureCase{"stress-missing", {}, 0}, MixFailureCase{"stress-missing", {"MAGIC"}, 2},
        // deepframe exits with 7: only the runner marks.
        MixFailureCase{"stress-wrong", {}, 0}, MixFailureCase{"stress-wrong", {"MAGIC"}, 1},
        MixFailureCase{"stress-wrong", {"MAGICAL"}, 0}),
    [](const auto &info) {
        const auto &c = info.param;
        std::string name = c.store + (c.args.empty() ? "_plain" : "_" + c.args[0]);
        // Test names may hold only letters, digits and underscores, so "stress-missing_MAGIC"
        // becomes "stress_missing_MAGIC".
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
}  // namespace d7e::test::suite
