// Snapshots: a run that goes back to a snapshot taken halfway and runs on
// from there (--snapshot-check) ends exactly as the run that never went
// back: the same trace, host log, final screen, exit code and stop line.
// The runs cover many tasks and threads, forks and execs, faults, x87 and
// SSE state, the virtual clock's sleeps and keys, and snapshots thinned
// to fit a small memory bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "machine_run.h"

namespace d7e::test {
namespace {

struct SnapshotRun {
    const char *sentence;
    std::vector<std::string> args;
    std::vector<std::string> snapshot_options = {"--snapshot-check"};
};

// Standard error without the kill reports (which the run that went back
// printed once before it went back and again after) and without the line
// that says it went back: the stop line and the verdicts.
std::string stop_lines(const std::string &err) {
    std::string kept;
    for (const std::string &line : split_lines(err))
        if (line.rfind("machine: task ", 0) != 0 && line.rfind("machine: this run went back", 0) != 0)
            kept += line + "\n";
    return kept;
}

class Snapshots : public ::testing::TestWithParam<SnapshotRun> {};

TEST_P(Snapshots, GoingBackGivesTheSameRunFromThereOn) {
    std::vector<std::string> args = GetParam().args;
    MachineRun plain = run_machine(args, {.trace = true});
    args.insert(args.begin() + 1, GetParam().snapshot_options.begin(), GetParam().snapshot_options.end());
    MachineRun back = run_machine(args, {.trace = true});
    EXPECT_NE(back.err.find("machine: this run went back to its snapshot at instruction "), std::string::npos)
        << "the run went back: " << back.err;
    EXPECT_EQ(back.exit_code, plain.exit_code) << back.err;
    EXPECT_EQ(back.trace, plain.trace) << "the trace from the snapshot on is the run's own";
    EXPECT_EQ(back.log, plain.log) << "the host log from the snapshot on is the run's own";
    EXPECT_EQ(back.screen, plain.screen);
    EXPECT_EQ(stop_lines(back.err), stop_lines(plain.err));
}

std::vector<std::string> seed(int n) {
    return {"run", "--store", fixture_store_path(), "--max-ticks", "3000", "--keys", "ab\\b c{3}\nab{5}\n",
            "fuzz", std::to_string(n)};
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Snapshots,
    ::testing::Values(SnapshotRun{"the whole kernel suite", {"run", "--store", store_path(), "suiterun", "-long"}},
                      SnapshotRun{"the kernel suite with snapshots thinned to fit one MiB",
                                  {"run", "--store", store_path(), "suiterun", "-long"},
                                  {"--snapshot-check", "--snapshot-memory", "1MiB"}},
                      SnapshotRun{"robustness seed 3", seed(3)}, SnapshotRun{"robustness seed 11", seed(11)},
                      SnapshotRun{"robustness seed 29", seed(29)},
                      SnapshotRun{"x87 and SSE state across threads",
                                  {"run", "--store", fixture_store_path(), "fpustate"}},
                      SnapshotRun{"a booted shell given lines",
                                  {"boot", "--store", store_path(), "--type", "helloline", "--type", "spawnreap",
                                   "--type", "exit"}}),
    [](const auto &info) { return case_name(info.param.sentence); });

TEST(SnapshotsOnTheRealClock, AreRefusedWithoutARecording) {
    MachineRun r = run_machine({"run", "--store", store_path(), "--clock", "real", "--snapshot-memory", "64MiB",
                                "helloline"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("snapshots need the virtual clock or --record"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace d7e::test
