// The faults that reach deep into the kernel, each seen up close with the
// probe program: what the misbehaviour does, and that it stays within its
// bounds (the scratch page is read-only and only below the user range; a
// fault stepped over again and again still leaves the watchdog working;
// a task moved to a new id at exec is still reaped and still watched).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::test {
namespace {

struct ProbeCase {
    const char *name;
    std::vector<std::string> faults;
    std::vector<std::string> args;   // faultprobe's arguments
    int status;                      // the probe's exit status
    std::string log_line;            // "" : the probe logs nothing of its own
};

void PrintTo(const ProbeCase &c, std::ostream *os) { *os << c.name; }

MachineRun run_probe(const std::vector<std::string> &faults, const std::vector<std::string> &args,
                     const char *max_ticks = "200") {
    std::vector<std::string> argv{"run", "--store", fixture_store_path(), "--timeout", "30",
                                  "--max-ticks", max_ticks};
    for (const auto &f : faults) argv.insert(argv.end(), {"--kernel-fault", f});
    argv.push_back("faultprobe");
    argv.insert(argv.end(), args.begin(), args.end());
    return run_machine(argv);
}

bool holds(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, EndsAsExpected) {
    const ProbeCase &c = GetParam();
    auto r = run_probe(c.faults, c.args);
    EXPECT_NE(r.err.find("machine: faultprobe exited with status " + std::to_string(c.status) + "\n"),
              std::string::npos)
        << r.err;
    auto log = r.log_lines();
    // Besides the stack-growth handler's wild-pointer line, only the probe's own.
    std::vector<std::string> own;
    for (const auto &line : log)
        if (line.rfind("Trying to access memory", 0) != 0) own.push_back(line);
    if (c.log_line.empty())
        EXPECT_EQ(own, std::vector<std::string>{}) << r.log;
    else
        EXPECT_EQ(own, std::vector<std::string>{c.log_line}) << r.log;
}

const std::vector<std::string> kReadable{"kernel-memory-readable"};
const std::vector<std::string> kNotFatal{"fault-not-fatal"};

INSTANTIATE_TEST_SUITE_P(
    Faults, Probe,
    testing::Values(
        ProbeCase{"SoundKernelKillsAReadBelowTheUserRange", {}, {"read", "0x500000"}, -2, ""},
        ProbeCase{"ReadableKernelMemoryReadsZero", kReadable, {"read", "0x500000"}, 0,
                  "read 0x500000 = 0"},
        ProbeCase{"ReadableUpToTheUserBase", kReadable, {"read", "0xfffffc"}, 0,
                  "read 0xfffffc = 0"},
        ProbeCase{"PageZeroStillFaults", kReadable, {"read", "0x10"}, -2, ""},
        ProbeCase{"WritesBelowTheUserRangeStillFault", kReadable, {"write", "0x500000"}, -2, ""},
        ProbeCase{"AboveTheUserRangeStillFaults", kReadable, {"read", "0xc0000000"}, -2, ""},
        ProbeCase{"SoundKernelKillsAStrayWrite", {}, {"write", "0x31337000"}, -2, ""},
        ProbeCase{"NotFatalStepsOverAStrayWrite", kNotFatal, {"write", "0x31337000"}, 0,
                  "wrote 0x31337000"}),
    [](const auto &info) { return std::string(info.param.name); });

// Every store faults and is stepped over: the task never ends, but the
// watchdog still stops the machine. The kernel says so once per task.
TEST(FaultNotFatal, AFaultAfterEveryStoreStillLetsTheWatchdogFire) {
    auto r = run_probe(kNotFatal, {"spin"}, "5");
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find("machine: timed out"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("machine: task 1 (faultprobe) not killed: page fault at 0x500000"),
              std::string::npos)
        << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.find("not killed"), r.err.rfind("not killed")) << r.err.substr(0, 2000);
}

// The child's status is its id after exec; the parent must reap it under
// that id.
TEST(ExecNewTid, TheChildIsReapedUnderItsNewId) {
    std::regex line(R"(forked (\d+) reaped (\d+) status (-?\d+))");
    for (bool fault : {false, true}) {
        auto r = run_probe(fault ? std::vector<std::string>{"exec-new-tid"} : std::vector<std::string>{},
                           {"reapexec"});
        auto log = r.log_lines();
        ASSERT_EQ(log.size(), 1u) << r.log << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(log[0], m, line)) << log[0];
        int forked = std::stoi(m[1]), reaped = std::stoi(m[2]), status = std::stoi(m[3]);
        EXPECT_EQ(reaped, status) << "wait returns the id the child had when it ended";
        if (fault)
            EXPECT_NE(reaped, forked) << "exec gave the child a new id";
        else
            EXPECT_EQ(reaped, forked) << "exec kept the child's id";
        EXPECT_NE(r.err.find("machine: faultprobe exited with status 0"), std::string::npos) << r.err;
    }
}

// The first task itself execs: the machine still stops when it ends, and
// reports the id it ended with.
TEST(ExecNewTid, TheMachineStillWatchesTheFirstTask) {
    auto sound = run_probe({}, {"execself"});
    EXPECT_NE(sound.err.find("machine: faultprobe exited with status 1\n"), std::string::npos)
        << sound.err;
    auto broken = run_probe({"exec-new-tid"}, {"execself"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(broken.err, m,
                                  std::regex(R"(machine: faultprobe exited with status (\d+)\n)")))
        << broken.err;
    EXPECT_GT(std::stoi(m[1]), 1) << "a fresh id, above the first";
}

}  // namespace
}  // namespace d7e::test
