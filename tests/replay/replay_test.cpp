// Replays without a terminal: for every kind of outside input (piped
// keys, --type lines, --keys, the real clock, a timeout) the replay gives
// the same console, stop lines, host log, screen and trace as the
// recorded run; record files that are cut short, damaged or not record
// files at all are refused before anything runs; and a replay whose store
// changed or whose inputs no longer fit stops with the divergence.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "machine_run.h"
#include "replay/record_file.h"
#include "scratch_dir.h"
#include "sdk_build.h"

namespace d7e::test {
namespace {

struct RecordedRun {
    const char *sentence;
    std::vector<std::string> args;   // after the mode word's options: everything
    std::string input;
    std::vector<std::string> replay_options = {};
};

// args with --record FILE right after the mode word.
std::vector<std::string> recording(std::vector<std::string> args, const std::string &file) {
    args.insert(args.begin() + 1, {"--record", file});
    return args;
}

void expect_same_run(const MachineRun &recorded, const MachineRun &replayed) {
    EXPECT_EQ(replayed.exit_code, recorded.exit_code) << replayed.err;
    EXPECT_EQ(replayed.out, recorded.out) << "the console text is the recorded one";
    EXPECT_EQ(replayed.err, recorded.err) << "the stop line and the verdicts are the recorded ones";
    EXPECT_EQ(replayed.log, recorded.log) << "the host log is the recorded one";
    EXPECT_EQ(replayed.screen, recorded.screen) << "the final screen is the recorded one";
    EXPECT_EQ(replayed.trace, recorded.trace) << "the trace is the recorded one";
}

class Replays : public ::testing::TestWithParam<RecordedRun> {};

TEST_P(Replays, GiveTheRecordedRunByteForByte) {
    ScratchDir dir;
    std::string file = (dir.path / "run.rec").string();
    MachineRun recorded = run_machine(recording(GetParam().args, file), {.trace = true, .input = GetParam().input});
    ASSERT_FALSE(recorded.trace.empty()) << recorded.err;
    // The replay's own standard input must not matter.
    std::vector<std::string> replay{GetParam().args[0], "--replay", file};
    replay.insert(replay.end(), GetParam().replay_options.begin(), GetParam().replay_options.end());
    MachineRun replayed = run_machine(replay, {.trace = true, .input = "garbage\n"});
    expect_same_run(recorded, replayed);
}

std::string store() { return store_path(); }

INSTANTIATE_TEST_SUITE_P(
    Inputs, Replays,
    ::testing::Values(
        RecordedRun{"a booted shell fed lines through a pipe", {"boot", "--store", store()},
                    "helloline\nls\n \nnosuch\nexit\n"},
        RecordedRun{"a booted shell given type lines", {"boot", "--store", store(), "--type", "helloline", "--type", "exit"}, ""},
        RecordedRun{"the game steered with keys on the virtual clock",
                    {"run", "--store", store(), "--max-ticks", "3000", "--keys", "x{50}s{40}d{40}w{300}n", "snakepit"}, ""},
        RecordedRun{"a booted shell on the real clock fed lines through a pipe",
                    {"boot", "--store", store(), "--clock", "real", "--hz", "1000"}, "helloline\nexit\n"},
        RecordedRun{"a booted shell on the real clock replayed at the recorded pace",
                    {"boot", "--store", store(), "--clock", "real"}, "helloline\nexit\n", {"--replay-pace", "recorded"}},
        RecordedRun{"a sleep cut short by the wall-clock timeout",
                    {"run", "--store", store(), "--clock", "real", "--timeout", "0.3", "dozecheck"}, ""},
        RecordedRun{"the whole kernel suite", {"run", "--store", store(), "suiterun", "-long"}, ""},
        RecordedRun{"a robustness seed", {"run", "--store", fixture_store_path(), "--max-ticks", "3000",
                    "--keys", "ab\\b c{3}\nab{5}\n", "fuzz", "17"}, ""}),
    [](const auto &info) { return case_name(info.param.sentence); });

// A recorded boot, for the cases that spoil it.
std::string record_boot(const ScratchDir &dir, const std::string &store_dir) {
    std::string file = (dir.path / "boot.rec").string();
    MachineRun r = run_machine({"boot", "--record", file, "--store", store_dir}, {.input = "helloline\nexit\n"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return file;
}

void write_bytes(const std::string &file, const std::string &bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct Spoiled {
    const char *sentence;
    std::string (*spoil)(std::string);
    const char *reason;
};

class SpoiledRecordFiles : public ::testing::TestWithParam<Spoiled> {};

TEST_P(SpoiledRecordFiles, AreRefusedWithTheReasonBeforeAnythingRuns) {
    ScratchDir dir;
    std::string file = record_boot(dir, store_path());
    write_bytes(file, GetParam().spoil(read_text_file(file)));
    MachineRun r = run_machine({"boot", "--replay", file});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("machine: cannot replay " + file + ": " + GetParam().reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran";
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpoiledRecordFiles,
    ::testing::Values(
        Spoiled{"cut inside the records", [](std::string b) { return b.substr(0, b.size() / 2); },
                "it is truncated: it has no end mark"},
        Spoiled{"cut inside the end mark", [](std::string b) { return b.substr(0, b.size() - 3); },
                "it is truncated: it has no end mark"},
        Spoiled{"cut inside the header", [](std::string b) { return b.substr(0, 10); },
                "it is truncated: it ends inside its header"},
        Spoiled{"a byte of a record changed", [](std::string b) { b[b.size() / 2] ^= 0x20; return b; },
                "it is damaged: its checksum does not match"},
        Spoiled{"bytes added before the end mark",
                [](std::string b) { return b.insert(b.size() - 48, "xx"); }, "it is damaged: its end mark says"},
        Spoiled{"another version", [](std::string b) { b[8] = 9; return b; },
                "it is of version 9; this machine reads version 1"},
        Spoiled{"not a record file", [](std::string) { return std::string("hello\n"); },
                "it is not a d7e record file"},
        Spoiled{"empty", [](std::string) { return std::string(); }, "it is not a d7e record file"}),
    [](const auto &info) { return case_name(info.param.sentence); });

// Files that are no record file at all are refused unread: nothing
// blocks on a pipe without a writer, reads a device that never ends or
// throws on a directory.
TEST(Replay, OfSomethingOtherThanARegularFileIsRefusedUnread) {
    ScratchDir dir;
    std::string fifo = (dir.path / "fifo").string(), loop = (dir.path / "loop").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(loop, loop);
    const std::pair<std::string, std::string> cases[] = {
        {dir.path.string(), "it is a directory"},
        {fifo, "it is not a regular file"},
        {"/dev/zero", "it is not a regular file"},
        {loop, "cannot read it: Too many levels of symbolic links"},
    };
    for (const auto &[file, reason] : cases) {
        MachineRun r = run_machine({"boot", "--replay", file});
        EXPECT_EQ(r.exit_code, 2) << file << ": " << r.err;
        EXPECT_NE(r.err.find("machine: cannot replay " + file + ": " + reason), std::string::npos) << r.err;
    }
    std::string huge = (dir.path / "huge.rec").string();
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, (uint64_t(1) << 30) + 1);
    MachineRun r = run_machine({"boot", "--replay", huge});
    EXPECT_NE(r.err.find("machine: cannot replay " + huge + ": it is too large for a record file"), std::string::npos)
        << r.err;
}

// A record file whose checksum is right but whose records are not: a
// record the run can never reach (asked far later, but at fewer
// instructions than the run has by then) stops the replay as a divergence
// once the run is past it, instead of leaving the replay waiting for it.
TEST(Replay, OfARecordTheRunCanNeverReachDivergesOnceThePointIsPassed) {
    ScratchDir dir;
    std::string file = record_boot(dir, store_path());
    std::string why;
    std::optional<Recording> rec = read_recording(file, why);
    ASSERT_TRUE(rec) << why;
    // The second line typed: the run passes its moment while the shell
    // works on the first.
    auto is_poll = [](const Record &r) { return r.kind == Record::Kind::Poll; };
    auto poll = std::find_if(rec->records.begin(), rec->records.end(), is_poll);
    ASSERT_NE(poll, rec->records.end());
    poll = std::find_if(poll + 1, rec->records.end(), is_poll);
    ASSERT_NE(poll, rec->records.end());
    ASSERT_GT(poll->instructions, (poll - 1)->instructions + 1000);
    poll->instructions -= 1000;
    for (auto r = poll; r != rec->records.end(); ++r) r->question += uint64_t(1) << 31;
    {
        RecordWriter writer(file, rec->header);
        for (const Record &r : rec->records) writer.add(r);
        ASSERT_TRUE(writer.finish());
    }
    // Bounded from outside, so that a replay that does wait for ever
    // fails here rather than at the test's own time limit.
    ProcessRun r = run_process({"/usr/bin/timeout", "60", machine_path(), "boot", "--replay", file});
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_NE(r.err.find("the run went past instruction " + std::to_string(poll->instructions)), std::string::npos)
        << r.err;
}

TEST(Replay, OfAChangedStoreFileStopsBeforeItStartsAndNamesTheFile) {
    ScratchDir dir;
    std::filesystem::path copy = dir.path / "store";
    std::filesystem::copy(store_path(), copy);
    std::string file = record_boot(dir, copy.string());
    std::ofstream(copy / "helloline", std::ios::app) << "changed";
    MachineRun r = run_machine({"boot", "--replay", file});
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_NE(r.err.find("machine: replay diverged before it started: the store file helloline changed since "
                         "the recording"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

// The recorded keys, changed in the file (and the file made whole
// again): the shell runs something else, and the next recorded answer
// no longer fits.
TEST(Replay, WhoseRecordedKeysNoLongerFitStopsAtTheFirstDifference) {
    ScratchDir dir;
    std::string file = record_boot(dir, store_path());
    std::string why;
    auto rec = read_recording(file, why);
    ASSERT_TRUE(rec) << why;
    bool changed = false;
    for (Record &r : rec->records) {
        if (r.kind != Record::Kind::Poll || r.text != "helloline\n") continue;
        r.text = "nosuchprogram\n";
        changed = true;
    }
    ASSERT_TRUE(changed) << "the recording holds the piped line as keys";
    {
        RecordWriter writer(file, rec->header);
        for (const Record &r : rec->records) writer.add(r);
        ASSERT_TRUE(writer.finish());
    }
    MachineRun r = run_machine({"boot", "--replay", file});
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_NE(r.err.find("machine: replay diverged at instruction "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("nosuchprogram"), std::string::npos) << "it ran up to the difference";
}

TEST(Replay, TakesTheRunFromTheRecordingAndRefusesOptionsThatSayOtherwise) {
    ScratchDir dir;
    std::string file = record_boot(dir, store_path());
    MachineRun r = run_machine({"boot", "--replay", file, "--memory", "8"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--replay runs the recorded command line, and --memory differs"), std::string::npos)
        << r.err;
    MachineRun same = run_machine({"boot", "--replay", file, "--store", store_path()});
    EXPECT_EQ(same.exit_code, 0) << "the recorded store given again: " << same.err;
}

}  // namespace
}  // namespace d7e::test
