// Snapshots: a run that goes back to a snapshot taken halfway and runs on
// from there (--snapshot-check) ends exactly as the run that never went
// back: the same trace, host log, final screen, exit code and stop line.
// The runs cover many tasks and threads, forks and execs, faults, x87 and
// SSE state, the virtual clock's sleeps and keys, and snapshots thinned
// to fit a small memory bound. A run saved when it stops (--save) goes on
// from there when restored (--restore) as if it had never stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "case_name.h"
#include "machine_run.h"
#include "scratch_dir.h"

namespace d7e::test {
namespace {

struct SnapshotRun {
    const char *sentence;
    std::vector<std::string> args;
    std::vector<std::string> snapshot_options = {"--snapshot-check"};
};

// Standard error without the kill reports (which the run that went back
// printed once before it went back and again after), the line that says
// it went back and the one on what snapshots hold: the stop line and the
// verdicts.
std::string stop_lines(const std::string &err) {
    std::string kept;
    for (const std::string &line : split_lines(err))
        if (line.rfind("machine: task ", 0) != 0 && line.rfind("machine: this run went back", 0) != 0 &&
            line.rfind("machine: snapshots: ", 0) != 0)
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

namespace d7e::test {
namespace {

struct SavedRun {
    const char *sentence;
    std::vector<std::string> options;   // before the program
    std::vector<std::string> program;
    const char *stop_at;                // the --max-ticks the saved run stops at
    const char *limit = nullptr;        // the plain and the restored run's --max-ticks, if any
};

class SavedRuns : public ::testing::TestWithParam<SavedRun> {};

// A run stopped by its tick limit and saved, then restored, ends as the
// run that was never stopped: the same console, trace and stop line.
TEST_P(SavedRuns, GoOnWhereTheyStoppedAsIfNeverStopped) {
    ScratchDir dir;
    std::string saved = (dir.path / "run.sav").string();
    std::vector<std::string> save_args{"run", "--save", saved, "--max-ticks", GetParam().stop_at};
    save_args.insert(save_args.end(), GetParam().options.begin(), GetParam().options.end());
    save_args.insert(save_args.end(), GetParam().program.begin(), GetParam().program.end());
    std::vector<std::string> plain_args = save_args;
    plain_args.erase(plain_args.begin() + 1, plain_args.begin() + 5);
    if (GetParam().limit) plain_args.insert(plain_args.begin() + 1, {"--max-ticks", GetParam().limit});
    MachineRun plain = run_machine(plain_args, {.trace = true});
    MachineRun first = run_machine(save_args);
    ASSERT_NE(first.err.find("machine: timed out"), std::string::npos) << "the saved run stopped early: " << first.err;

    std::vector<std::string> restore_args{"run", "--restore", saved};
    if (GetParam().limit) restore_args.insert(restore_args.end(), {"--max-ticks", GetParam().limit});
    MachineRun restored = run_machine(restore_args, {.trace = true});
    EXPECT_EQ(restored.exit_code, plain.exit_code) << restored.err;
    EXPECT_EQ(restored.out, plain.out);
    EXPECT_EQ(restored.trace, plain.trace);
    EXPECT_EQ(restored.log, plain.log);
    EXPECT_EQ(stop_lines(restored.err), stop_lines(plain.err));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SavedRuns,
    ::testing::Values(SavedRun{"the whole kernel suite", {"--store", store_path()}, {"suiterun", "-long"}, "1500"},
                      SavedRun{"a robustness seed",
                               {"--store", fixture_store_path(), "--keys", "ab\\b c{3}\nab{5}\n"},
                               {"fuzz", "5"},
                               "40",
                               "3000"}),
    [](const auto &info) { return case_name(info.param.sentence); });

TEST(Restore, OfACutFileIsRefusedWithTheReason) {
    ScratchDir dir;
    std::string saved = (dir.path / "run.sav").string();
    run_machine({"run", "--save", saved, "--max-ticks", "50", "--store", store_path(), "suiterun"});
    std::filesystem::resize_file(saved, std::filesystem::file_size(saved) - 1);
    MachineRun r = run_machine({"run", "--restore", saved});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("machine: cannot restore " + saved + ": it is truncated"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace d7e::test
