// The kernel probes and their runner: on a sound kernel every probe
// passes, the same way on every run; on a broken one the runner goes on
// after a failing probe, says which failed, and each probe's log note
// names the promise broken. Which fault each probe catches is the
// detection matrix's business (fault_matrix_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::test {
namespace {

// The order matters: the sound-kernel test builds its expected log from this list and compares it
// line by line with the real one. The totals in the tests, such as "4 passed", are written out and
// must change along with the list.
const std::vector<std::string> kProbes{"probe_sleep", "probe_print", "probe_threads",
                                       "probe_exec"};

// The first of args is the program to run, and the rest are its arguments. With {"print-fails"}
// and {"probe_print"} the command line ends in "--kernel-fault print-fails probe_print", which
// runs that probe without the runner; the default starts the runner with no names.
MachineRun run_probes(const std::vector<std::string> &faults,
                      const std::vector<std::string> &args = {"probes"}) {
    // Both limits bound the run, so a fault that leaves a probe blocked ends as a failed run
    // instead of holding up the suite.
    std::vector<std::string> argv{"run", "--store", D7E_PROBE_STORE_PATH, "--timeout", "60",
                                  "--max-ticks", "20000"};
    // Each fault becomes its own option and value pair. They go in before args, because words
    // after the program's name belong to the program.
    for (const auto &f : faults) argv.insert(argv.end(), {"--kernel-fault", f});
    argv.insert(argv.end(), args.begin(), args.end());
    return run_machine(argv);
}

// Compares whole lines, so a line with anything before or after the expected text does not count.
bool holds(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Keeps the order and any duplicates, so a test can compare the result with a full list and notice
// an extra line as well as a missing one.
std::vector<std::string> with_prefix(const std::vector<std::string> &lines,
                                     const std::string &prefix) {
    std::vector<std::string> found;
    // Searching backwards from position 0 can match only at the very start of the line, which
    // makes rfind a prefix test.
    for (const auto &line : lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

TEST(Probes, PassOnASoundKernelTheSameWayTwice) {
    MachineRun first = run_probes({}), second = run_probes({});
    // Each run is checked on its own first, since two runs that fail in the same way would still
    // be equal to each other.
    for (const MachineRun *r : {&first, &second}) {
        EXPECT_EQ(r->exit_code, 0) << r->err;
        EXPECT_NE(r->err.find("machine: probes exited with status 0\n"), std::string::npos) << r->err;
        EXPECT_NE(r->err.find("machine: verdicts: 4 pass, 0 fail\n"), std::string::npos) << r->err;
        auto out = split_lines(r->out);
        EXPECT_TRUE(holds(out, "Probes: 4 passed, 0 failed")) << r->out;
        // Two lines for each probe, so eight in all. Comparing the whole list also fails on any
        // note between a probe's START and END lines.
        std::vector<std::string> expected_log;
        for (const auto &probe : kProbes) {
            EXPECT_TRUE(holds(out, "PASSED: " + probe)) << r->out;
            expected_log.push_back("(^_^)_" + probe + ": START__TYPE_COMPLETE");
            expected_log.push_back("(^_^)_" + probe + ": END__SUCCESS");
        }
        EXPECT_EQ(r->log_lines(), expected_log) << "a sound kernel gives no probe a note to write";
    }
    // The comparison is exact, so anything that varies between runs, such as a time or an address
    // in the output, would break it.
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.log, second.log);
    EXPECT_EQ(first.screen, second.screen);
}

// The two faults hit the first and the third probe. The passes of the second and the fourth show
// that the runner continued after each failure.
TEST(Probes, TheRunnerGoesOnAfterAFailureAndEndsWithStatusOne) {
    auto r = run_probes({"sleep-returns-early", "spawn-wrong-id"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("machine: probes exited with status 1\n"), std::string::npos) << r.err;
    auto out = split_lines(r.out);
    EXPECT_EQ(with_prefix(out, "FAILED: "),
              (std::vector<std::string>{"FAILED: probe_sleep (status 1)",
                                        "FAILED: probe_threads (status 1)"}))
        << r.out;
    EXPECT_TRUE(holds(out, "PASSED: probe_print")) << r.out;
    EXPECT_TRUE(holds(out, "PASSED: probe_exec")) << r.out;
    EXPECT_TRUE(holds(out, "Probes: 2 passed, 2 failed")) << r.out;
    // The machine's own verdict lines are checked apart from the runner's output. As whole lines
    // are compared, nothing may follow the colon.
    EXPECT_EQ(with_prefix(split_lines(r.err), "machine: FAIL "),
              (std::vector<std::string>{"machine: FAIL probe_sleep:", "machine: FAIL probe_threads:"}));
    // The runner's failures reach the host log too.
    EXPECT_EQ(with_prefix(r.log_lines(), "FAILED: ").size(), 2u) << r.log;
}

TEST(Probes, TheRunnerRunsOnlyTheProbesNamed) {
    auto r = run_probes({}, {"probes", "probe_print"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto out = split_lines(r.out);
    // Counts the probes started, not just those that passed, so an extra probe shows up whatever
    // its result.
    EXPECT_EQ(with_prefix(out, "Probe: ").size(), 1u) << r.out;
    EXPECT_TRUE(holds(out, "PASSED: probe_print")) << r.out;
    EXPECT_TRUE(holds(out, "Probes: 1 passed, 0 failed")) << r.out;
}

// The valid name comes first on purpose: a runner that checked names only as it reached them would
// have run probe_print before refusing dozecheck. Status 2 keeps this apart from the 1 of a failed
// probe.
TEST(Probes, TheRunnerRefusesANameThatIsNoProbe) {
    auto r = run_probes({}, {"probes", "probe_print", "dozecheck"});
    EXPECT_NE(r.err.find("machine: probes exited with status 2\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("probes: no probe named 'dozecheck'; the probes are: probe_sleep "
                         "probe_print probe_threads probe_exec\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(with_prefix(split_lines(r.out), "Probe: "), std::vector<std::string>{}) << "none runs";
}

// What a probe writes to the log when it catches a fault: the broken
// promise in words, with the figures that show it.
struct NoteCase {
    const char *fault;
    const char *probe;
    const char *note;   // a pattern one of the probe's log lines matches whole
};

// gtest finds this overload through the namespace of NoteCase. Without it a failure would show the
// struct as raw bytes, which here are only pointers.
void PrintTo(const NoteCase &c, std::ostream *os) { *os << c.fault; }

class ProbeNote : public testing::TestWithParam<NoteCase> {};

TEST_P(ProbeNote, NamesTheBrokenPromise) {
    const NoteCase &c = GetParam();
    auto r = run_probes({c.fault}, {c.probe});
    // The raw string escapes the parentheses and carets of the log prefix. The note follows the
    // colon with no space, unlike the START and END lines, so a pattern in the table must not
    // begin with one.
    std::regex note(std::string(R"(\(\^_\^\)_)") + c.probe + ":" + c.note);
    auto log = r.log_lines();
    // One matching line is enough, since the log also holds the START and END lines and perhaps
    // other notes. The match covers the whole line, so a pattern must describe all of it.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [&](const std::string &line) { return std::regex_match(line, note); }))
        << c.note << "\n" << r.log;
    EXPECT_TRUE(holds(log, std::string("(^_^)_") + c.probe + ": END__FAIL")) << r.log;
}

// Figures that may differ between runs, such as ids, counters and stack addresses, are patterns;
// figures fixed by the probe are spelled out. Three bytes printed at (2, 0), for example, must
// leave the cursor at (2, 3), so print-loses-text is noted with exactly those positions.
INSTANTIATE_TEST_SUITE_P(
    Faults, ProbeNote,
    testing::Values(
        NoteCase{"sleep-returns-early", "probe_sleep",
                 R"(sleep\(20\) returned before the other thread of the task ran at all: it )"
                 R"(cannot have slept)"},
        NoteCase{"sleep-cut-short", "probe_sleep",
                 R"(the other thread counted \d+ during sleep\(80\) but \d+ during sleep\(20\): )"
                 R"(the longer sleep ended early)"},
        NoteCase{"print-loses-text", "probe_print",
                 R"(three bytes: print\(3, \.\.\.\) at \(2, 0\) left the cursor at \(2, 0\), )"
                 R"(not \(2, 3\))"},
        NoteCase{"print-drops-last-byte", "probe_print",
                 R"(a line end on the last row: print\(5, \.\.\.\) at \(24, 0\) left the )"
                 R"(cursor at \(24, 1\), not \(24, 2\))"},
        NoteCase{"print-fails", "probe_print", R"(one byte: print\(1, \.\.\.\) returned -1)"},
        NoteCase{"spawn-wrong-id", "probe_threads",
                 R"(spawn_thread told its creator (\d+), but the new thread's id is \d+)"},
        NoteCase{"spawn-other-stack", "probe_threads",
                 R"(the new thread started with %esp 0x[0-9a-f]+, its creator trapped with )"
                 R"(0x[0-9a-f]+)"},
        NoteCase{"spawn-returns-id", "probe_threads",
                 R"(spawn_thread returned \d+ in the new thread, not 0)"},
        NoteCase{"yield-to-descheduled", "probe_threads",
                 R"(yield to a descheduled thread succeeded 1000 times)"},
        NoteCase{"deschedule-returns", "probe_threads",
                 R"(deschedule returned 0 before make_runnable)"},
        NoteCase{"make-runnable-fails", "probe_threads",
                 R"(make_runnable of a descheduled thread returned -1)"},
        NoteCase{"exec-cuts-args", "probe_exec",
                 R"(exec handed over argument 4 as "a word of forty", not "a word of )"
                 R"(forty-four bytes, longer than most")"},
        NoteCase{"exec-drops-args", "probe_exec", R"(exec handed over argc 1, not 6)"},
        NoteCase{"gettid-unstable", "probe_exec", R"(gettid gives (\d+), then \d+)"},
        NoteCase{"exec-new-tid", "probe_exec", R"(exec moved the task from id (\d+) to \d+)"},
        NoteCase{"wait-childless-blocks", "probe_exec",
                 R"(wait with no child left blocked instead of failing)"},
        NoteCase{"exit-status-lost", "probe_exec",
                 R"(wait stored the status 0 for a child that ends with 40 when exec handed )"
                 R"(over everything \(and one more for each difference it notes\))"}),
    [](const auto &info) {
        // A gtest case name may hold only letters, digits and underscores, so sleep-returns-early
        // becomes sleep_returns_early. The name comes from the fault alone, so a second case for
        // the same fault would clash.
        std::string name = info.param.fault;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
}  // namespace d7e::test
