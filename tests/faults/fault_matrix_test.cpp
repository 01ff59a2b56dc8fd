// Every fault of the kernel's fault catalog, run the way the detection
// matrix says, is caught the way it says: which suite entry fails and with
// what status, which verdicts fail, or that the run hangs or blocks in the
// entry named. A run the matrix says cannot see a fault must end exactly
// as on a sound kernel, and on a sound kernel every run passes.
// The runs are the suite's, tests run on their own, and the probes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "detections.h"
#include "machine_run.h"

namespace d7e::test {
namespace {

using Kind = Detection::Kind;

constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitBlocked = 3, kExitTimedOut = 4,
              kExitTestsFailed = 5, kExitKilled = 139;

MachineRun run_with(const std::vector<std::string> &faults, const FaultRun &run) {
    const std::string store =
        run.store == FaultRun::Store::Probes ? std::string(D7E_PROBE_STORE_PATH) : store_path();
    std::vector<std::string> args{"run", "--store", store, "--timeout", "60",
                                  "--max-ticks", std::to_string(run.max_ticks)};
    for (const auto &name : faults) args.insert(args.end(), {"--kernel-fault", name});
    args.insert(args.end(), run.program.begin(), run.program.end());
    return run_machine(args);
}

// Matches only at the start of a line and keeps order and duplicates, so callers may count the
// result or take its last element.
std::vector<std::string> lines_with(const std::vector<std::string> &lines, const std::string &prefix) {
    std::vector<std::string> found;
    for (const auto &line : lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

// Compares whole lines: a search for "exited with status 1" can't be satisfied by a line ending in
// "status 10".
bool holds(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The last entry the suite started, from its console lines.
std::string last_started(const MachineRun &r) {
    // Gives an empty string when no entry was started, so a comparison with a named entry then
    // fails instead of reading past an empty vector.
    auto started = lines_with(split_lines(r.out), "Starting Child Test: ");
    return started.empty() ? "" : started.back().substr(std::string("Starting Child Test: ").size());
}

std::vector<std::string> failed_verdicts(const MachineRun &r) {
    return lines_with(split_lines(r.err), "machine: FAIL ");
}

// Uses only the program's name, not its arguments: "suiterun -long" ending with 0 gives "machine:
// suiterun exited with status 0". The run's program list must not be empty.
std::string exited_line(const FaultRun &run, int32_t status) {
    return "machine: " + run.program[0] + " exited with status " + std::to_string(status);
}

// The machine's exit code for a first program that ended with status: a
// code of its own when the kernel killed it, whatever status a kill gives
// under the fault in force (its kill report, task 1's, says which).
int exit_code_for(const MachineRun &r, const FaultRun &run, int32_t status) {
    if (r.err.find("machine: task 1 (" + run.program[0] + ") killed: ") != std::string::npos)
        return kExitKilled;
    return status == 0 ? kExitOk : kExitFailed;
}

// The run ended as on a sound kernel.
void expect_sound(const MachineRun &r, const FaultRun &run) {
    auto err = split_lines(r.err);
    if (run.sound == FaultRun::Sound::Halts) {
        EXPECT_EQ(r.exit_code, kExitOk) << r.err;
        EXPECT_TRUE(holds(err, "machine: halted")) << r.err;
    } else {
        EXPECT_EQ(r.exit_code, exit_code_for(r, run, run.status)) << r.err;
        if (run.status == -2) EXPECT_EQ(r.exit_code, kExitKilled) << "the sound kernel killed it";
        EXPECT_TRUE(holds(err, exited_line(run, run.status))) << r.err;
    }
    EXPECT_EQ(failed_verdicts(r), std::vector<std::string>{}) << "no test may fail";
    EXPECT_EQ(lines_with(r.log_lines(), "FAILED: "), std::vector<std::string>{});
}

void expect_detection(const MachineRun &r, const Detection &d) {
    auto err = split_lines(r.err);
    auto out = split_lines(r.out);
    switch (d.kind) {
    case Kind::EntryFails: {
        EXPECT_EQ(r.exit_code, d.runner_status == 0 ? kExitOk : kExitFailed) << r.err;
        EXPECT_TRUE(holds(err, exited_line(*d.run, d.runner_status))) << r.err;
        // The log holds the runner's one FAILED line, newline escaped.
        auto failed = lines_with(r.log_lines(), "FAILED: ");
        ASSERT_EQ(failed.size(), 1u) << r.log;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(failed[0], m, std::regex(R"(FAILED: (\S+) \((-?\d+)\)\\n)")))
            << failed[0];
        EXPECT_EQ(m[1].str(), d.subject) << "the entry that fails";
        if (d.status) EXPECT_EQ(std::stoi(m[2].str()), *d.status) << "the status it fails with";
        EXPECT_FALSE(holds(out, "PASSED: " + d.subject));
        EXPECT_EQ(last_started(r), d.subject) << "no later entry runs";
        break;
    }
    case Kind::VerdictFails: {
        EXPECT_EQ(r.exit_code, kExitTestsFailed) << "a FAIL verdict shows in the exit code\n" << r.err;
        EXPECT_TRUE(holds(err, exited_line(*d.run, 0))) << r.err;
        auto failed = failed_verdicts(r);
        EXPECT_FALSE(failed.empty()) << r.err;
        for (const auto &line : failed) EXPECT_EQ(line, "machine: FAIL " + d.subject);
        // The summary counts the same failures.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(machine: verdicts: \d+ pass, (\d+) fail)")))
            << r.err;
        EXPECT_EQ(std::stoul(m[1].str()), failed.size());
        break;
    }
    case Kind::ProgramFails:
        ASSERT_TRUE(d.status.has_value());
        EXPECT_EQ(r.exit_code, exit_code_for(r, *d.run, *d.status)) << r.err;
        EXPECT_TRUE(holds(err, exited_line(*d.run, *d.status))) << r.err;
        if (d.subject.empty())
            EXPECT_EQ(failed_verdicts(r), std::vector<std::string>{}) << r.err;
        else
            EXPECT_EQ(failed_verdicts(r),
                      std::vector<std::string>(d.fail_verdicts, "machine: FAIL " + d.subject));
        break;
    case Kind::Watchdog:
    case Kind::Blocked:
        if (d.kind == Kind::Watchdog) {
            EXPECT_EQ(r.exit_code, kExitTimedOut) << r.err;
            EXPECT_TRUE(holds(err, "machine: timed out")) << r.err;
        } else {
            EXPECT_EQ(r.exit_code, kExitBlocked) << r.err;
            EXPECT_TRUE(holds(err, "machine: every thread blocked for good")) << r.err;
        }
        EXPECT_EQ(last_started(r), d.subject) << r.out;
        EXPECT_FALSE(holds(out, "PASSED: " + d.subject));
        EXPECT_EQ(lines_with(r.log_lines(), "FAILED: "), std::vector<std::string>{});
        break;
    case Kind::NotDetected:
        expect_sound(r, *d.run);
        break;
    }
    if (!d.log_line.empty()) EXPECT_TRUE(holds(r.log_lines(), d.log_line)) << d.log_line << "\n" << r.log;
}

// Points into the storage behind detection_matrix(), which has to stay in place for as long as the
// tests run.
struct Case {
    const FaultDetections *row;
    const Detection *detection;
    const std::string &name() const { return row->entry().name; }
};

std::vector<Case> all_detections() {
    std::vector<Case> cases;
    for (const auto &row : detection_matrix())
        for (const auto &d : row.detections) cases.push_back({&row, &d});
    return cases;
}

// Builds a name that is unique and free of dashes, as the test framework requires. The first
// detection takes the bare fault name and later ones add their index: the third of "print-fails"
// becomes "print_fails_2".
std::string case_name(const testing::TestParamInfo<Case> &info) {
    std::string name = info.param.name();
    // The pointer subtraction is valid only because detection points into this row's own vector.
    size_t index = size_t(info.param.detection - info.param.row->detections.data());
    if (index > 0) name += "_" + std::to_string(index);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

void PrintTo(const Case &c, std::ostream *os) { *os << c.name() << ": " << c.detection->shows(); }

class FaultIsCaught : public testing::TestWithParam<Case> {};

TEST_P(FaultIsCaught, AsTheCatalogSays) {
    const Case &c = GetParam();
    SCOPED_TRACE(c.name() + ": " + c.detection->shows());
    expect_detection(run_with({c.name()}, *c.detection->run), *c.detection);
}

INSTANTIATE_TEST_SUITE_P(Catalog, FaultIsCaught, testing::ValuesIn(all_detections()), case_name);

class SoundKernel : public testing::TestWithParam<const FaultRun *> {};

}  // namespace
}  // namespace d7e::test

namespace d7e {
// Must stand in the namespace of FaultRun, where argument-dependent lookup finds it; otherwise a
// test parameter would be printed as a bare address. That is why the test namespace is closed and
// opened again around it.
void PrintTo(const FaultRun *run, std::ostream *os) { *os << run->command(); }
}  // namespace d7e

namespace d7e::test {
namespace {

// Shows that each run ends soundly without a fault; otherwise a detection could match for reasons
// that have nothing to do with its fault.
TEST_P(SoundKernel, PassesTheRun) {
    const FaultRun &run = *GetParam();
    expect_sound(run_with({}, run), run);
}

INSTANTIATE_TEST_SUITE_P(Catalog, SoundKernel, testing::ValuesIn(fault_runs()),
                         [](const testing::TestParamInfo<const FaultRun *> &info) {
                             // Each character that isn't a letter or digit becomes its own
                             // underscore, so "suiterun -long" gives "suiterun__long". Commands
                             // that differ only in such characters would collide.
                             std::string name = info.param->command();
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Two faults at once: the first shows in a verdict while the suite goes
// on, the second stops it later.
TEST(KernelFaultOption, TakesSeveralFaults) {
    const FaultDetections *sleep = detections_of("sleep-never-wakes");
    ASSERT_TRUE(find_fault("print-fails") && sleep);
    auto r = run_with({"print-fails", "sleep-never-wakes"}, *sleep->detections[0].run);
    expect_detection(r, sleep->detections[0]);
    // expect_detection covers the second fault; this line shows that the first was active in the
    // same run and left exactly one failing verdict.
    EXPECT_EQ(failed_verdicts(r), std::vector<std::string>{"machine: FAIL helloline:"});
}

TEST(KernelFaultOption, RefusesNamesOutsideTheCatalog) {
    // Tries an unknown name, underscores, capitals and an empty name: each must end with the usage
    // code and an empty log.
    for (const char *name : {"no-such-fault", "fork_returns_wrong_child_id", "Fork-Wrong-Id", ""}) {
        auto r = run_machine({"run", "--store", store_path(), "--kernel-fault", name, "helloline"});
        EXPECT_EQ(r.exit_code, kExitUsage) << name << "\n" << r.err;
        EXPECT_EQ(r.log, "") << "nothing runs with " << name;
    }
}

// The output and exit code of a command run without a terminal.
std::string command_output(const std::string &command, int &exit_code) {
    std::string text;
    // The command goes through a shell, which splits the options. If it can't be started,
    // exit_code keeps the caller's value, hence the -1 that callers set beforehand.
    std::FILE *p = popen(command.c_str(), "r");
    if (!p) return text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    int status = pclose(p);
    // A command ended by a signal has no exit status and is reported as -1, which matches none of
    // the expected codes.
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

// The matrix as `./d7e faults` prints it.
std::string faults_output(int &exit_code, const std::string &options = "") {
    // Standard output is a pipe here, so without options the tool picks width 0 and prints one
    // line per fault.
    return command_output(std::string(D7E_FAULTS_TOOL_PATH) + " " + options, exit_code);
}

TEST(FaultMatrix, PrintsEveryFaultWithItsPromiseTestsAndSigns) {
    int exit_code = -1;
    std::string out = faults_output(exit_code, "--width 0");
    EXPECT_EQ(exit_code, kExitOk);
    auto lines = split_lines(out);
    for (const auto &faults : detection_matrix()) {
        const FaultEntry &entry = faults.entry();
        auto row = lines_with(lines, entry.name + " ");
        ASSERT_EQ(row.size(), 1u) << entry.name << "\n" << out;
        EXPECT_NE(row[0].find(entry.promise), std::string::npos) << row[0];
        EXPECT_NE(row[0].find(faults.detecting_tests()), std::string::npos) << row[0];
        for (const auto &d : faults.detections)
            EXPECT_NE(row[0].find(d.shows()), std::string::npos) << row[0];
    }
}

// The machine itself lists its faults with the promise each breaks and
// what it does instead, and knows nothing of the tests.
TEST(FaultList, TheMachineListsEveryFaultWithItsPromiseAndMisbehaviour) {
    int exit_code = -1;
    std::string out = command_output(machine_path() + " faults --width 0", exit_code);
    EXPECT_EQ(exit_code, kExitOk);
    auto lines = split_lines(out);
    for (const auto &entry : fault_catalog()) {
        auto row = lines_with(lines, entry.name + " ");
        ASSERT_EQ(row.size(), 1u) << entry.name << "\n" << out;
        EXPECT_NE(row[0].find(entry.promise), std::string::npos) << row[0];
        EXPECT_NE(row[0].find(entry.misbehaviour), std::string::npos) << row[0];
    }
    EXPECT_EQ(out.find("suiterun"), std::string::npos) << "no test in the machine's list";
}

// The words of a text, whatever spaces and line breaks stood between them.
std::string words_of(const std::string &text) {
    // Joins words with single spaces and drops those at the ends, so a phrase wrapped over two
    // lines compares equal to the unwrapped one.
    std::string words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words += (words.empty() ? "" : " ") + word;
    return words;
}

TEST(FaultMatrix, WrapsEveryFaultIntoTheGivenWidth) {
    for (size_t width : {80u, 60u}) {
        int exit_code = -1;
        std::string out = faults_output(exit_code, "--width " + std::to_string(width));
        EXPECT_EQ(exit_code, kExitOk);
        for (const auto &line : split_lines(out))
            EXPECT_LE(line.size(), width) << "at width " << width << ": " << line;
        std::string words = words_of(out);
        for (const auto &faults : detection_matrix()) {
            const FaultEntry &entry = faults.entry();
            // Checks the fixed order within a block: name, promise, tests, then the signs. The
            // signs themselves are looked for separately, anywhere in the output.
            std::string block = entry.name + " breaks: " + words_of(entry.promise) +
                                " detected by: " + words_of(faults.detecting_tests()) + " shows:";
            EXPECT_NE(words.find(block), std::string::npos) << block << "\n" << out;
            for (const auto &d : faults.detections)
                EXPECT_NE(words.find(words_of(d.shows())), std::string::npos) << d.shows();
        }
    }
}

// The catalog and the matrix: every name once, every fault of the machine
// with its row in the matrix and caught by a suite test or a probe, a run
// that does not see it with its reason, every detection's entry or label
// named.
TEST(FaultCatalog, IsComplete) {
    std::set<std::string> names;
    std::set<int> flags, rows;
    for (const auto &entry : fault_catalog()) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " twice";
        EXPECT_TRUE(flags.insert(int(entry.fault)).second) << entry.name << " shares a flag";
        EXPECT_FALSE(entry.promise.empty() || entry.misbehaviour.empty()) << entry.name;
        EXPECT_NE(detections_of(entry.name), nullptr) << entry.name << " has no row in the matrix";
    }
    for (const auto &faults : detection_matrix()) {
        const FaultEntry &entry = faults.entry();
        EXPECT_TRUE(rows.insert(int(faults.fault)).second) << entry.name << " has two rows";
        ASSERT_FALSE(faults.detections.empty()) << entry.name;
        EXPECT_TRUE(faults.detected()) << entry.name << " is caught by no test and no probe";
        for (const auto &d : faults.detections) {
            ASSERT_NE(d.run, nullptr) << entry.name;
            if (d.kind == Kind::NotDetected)
                EXPECT_FALSE(d.reason.empty()) << entry.name << " needs its reason";
            else if (d.kind != Kind::ProgramFails)  // there the program is the test
                EXPECT_FALSE(d.subject.empty()) << entry.name;
            const auto runs = fault_runs();
            EXPECT_NE(std::find(runs.begin(), runs.end(), d.run), runs.end()) << entry.name;
        }
    }
    EXPECT_EQ(flags.size(), size_t(Fault::Count)) << "every flag has its entry";
    EXPECT_EQ(rows, flags) << "every fault has its row, and no row is not a fault";
}

}  // namespace
}  // namespace d7e::test
