// The profiler's counts are exact and repeatable: knowncost's functions
// and callers cost what its source says, to the instruction, in the
// folded stacks and in the callgrind file as callgrind_annotate reads it,
// and two runs write the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "machine_run.h"
#include "scratch_dir.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

// What knowncost.S says it costs.
constexpr uint64_t kSpinCall = 3 + 2 * 1000 + 2;
constexpr uint64_t kCallerOwn = 5;
constexpr uint64_t kMainOwn = 12;
constexpr uint64_t kCrashOwn = 4;       // up to the faulting load, which does not run
constexpr uint64_t kNapOwn = 7;
constexpr uint64_t kSleepStubOwn = 5;   // push, load, trap, pop, return
constexpr uint64_t kNapTicks = 3;

std::string read_file(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Standard output of a shell command.
std::string command_output(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

struct Profiled {
    std::string folded, callgrind;
};

Profiled profile_knowncost(const fs::path &dir, const std::string &spacing, bool crash = false) {
    fs::path folded = dir / "knowncost.folded", callgrind = dir / "callgrind.out.knowncost";
    std::vector<std::string> args{"run", "--headless", "--store", fixture_store_path(), "--profile",
                                  folded.string(), "--profile", callgrind.string(), "--profile-spacing",
                                  spacing, "knowncost"};
    if (crash) args.push_back("crash");
    MachineRun run = run_machine(args);
    EXPECT_EQ(run.exit_code, crash ? 139 : 0) << run.err;
    EXPECT_EQ(run.err.find("counts are off"), std::string::npos) << run.err;
    return {read_file(folded), read_file(callgrind)};
}

// Two runs, in dir/a and dir/b, must write the same files; the first's.
Profiled profile_twice(const fs::path &dir, const std::string &spacing) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    Profiled first = profile_knowncost(dir / "a", spacing);
    Profiled second = profile_knowncost(dir / "b", spacing);
    EXPECT_EQ(first.folded, second.folded);
    EXPECT_EQ(first.callgrind, second.callgrind);
    return first;
}

// Folded lines by their stack with every frame's "(file:line)" left out.
std::map<std::string, uint64_t> stacks_by_name(const std::string &folded) {
    std::map<std::string, uint64_t> stacks;
    std::istringstream in(folded);
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.rfind(' ');
        std::string stack = std::regex_replace(line.substr(0, space), std::regex(" \\([^;()]*:[0-9]+\\)"), "");
        stacks[stack] += std::stoull(line.substr(space + 1));
    }
    return stacks;
}

// callgrind_annotate's per-function figures: each function's Ir,
// SysClock and SysTicks, by function name.
std::map<std::string, std::vector<uint64_t>> annotated_events(const fs::path &file, bool inclusive) {
    std::string out = command_output("callgrind_annotate --threshold=100 " +
                                     std::string(inclusive ? "--inclusive=yes " : "") + file.string());
    std::map<std::string, std::vector<uint64_t>> by_function;
    std::regex row("^((?: *[0-9,]+(?: \\([ 0-9.]+%\\))?)+) +[^ :]*:(.+?)( \\[[^\\]]*\\])?$");
    std::regex figure("([0-9,]+)(?: \\([ 0-9.]+%\\))?");
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        std::string figures = m[1];
        auto &events = by_function[m[2]];
        for (auto it = std::sregex_iterator(figures.begin(), figures.end(), figure); it != std::sregex_iterator(); ++it)
            events.push_back(std::stoull(std::regex_replace((*it)[1].str(), std::regex(","), "")));
    }
    return by_function;
}

// The Ir of each function.
std::map<std::string, uint64_t> annotated(const fs::path &file, bool inclusive) {
    std::map<std::string, uint64_t> ir;
    for (const auto &[function, events] : annotated_events(file, inclusive))
        if (!events.empty()) ir[function] = events[0];
    return ir;
}

TEST(Profile, KnownCostsPerFunctionAndCallerTwiceIdentically) {
    ScratchDir dir;
    Profiled first = profile_twice(dir.path, "1");

    auto stacks = stacks_by_name(first.folded);
    const std::string main = "knowncost;program_entry;main";
    EXPECT_EQ(stacks[main + ";first_caller;spin"], kSpinCall);
    EXPECT_EQ(stacks[main + ";second_caller;spin"], kSpinCall);
    EXPECT_EQ(stacks[main + ";first_caller"], kCallerOwn);
    EXPECT_EQ(stacks[main + ";second_caller"], kCallerOwn);
    EXPECT_EQ(stacks[main], kMainOwn);
    EXPECT_EQ(stacks[main + ";nap"], kNapOwn);
    // The stub sets up no frame; the unwinding finds its caller all the same.
    EXPECT_EQ(stacks[main + ";nap;sleep"], kSleepStubOwn);
    // The nap shows as the system call under its caller, costed in the
    // virtual clock (a tick is 10,000 instructions).
    EXPECT_GE(stacks[main + ";nap;[sys] sleep"], kNapTicks * 10000 - 10000) << first.folded;
    EXPECT_TRUE(first.folded.find("spin (knowncost.S:") != std::string::npos) << first.folded;
}

TEST(Profile, CallgrindFileReadsBackInCallgrindAnnotate) {
    ScratchDir dir;
    fs::path file = dir.path / "callgrind.out.knowncost";
    profile_knowncost(dir.path, "1");
    auto self = annotated(file, false);
    EXPECT_EQ(self["spin"], 2 * kSpinCall);
    EXPECT_EQ(self["first_caller"], kCallerOwn);
    EXPECT_EQ(self["second_caller"], kCallerOwn);
    EXPECT_EQ(self["main"], kMainOwn);
    EXPECT_EQ(self["nap"], kNapOwn);
    EXPECT_EQ(self["sleep"], kSleepStubOwn);
    // The nap: no instructions of its own, the clock while it slept.
    auto events = annotated_events(file, false)["[sys] sleep"];
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], 0u);
    EXPECT_GE(events[1], (kNapTicks - 1) * 10000);
    EXPECT_EQ(events[2], kNapTicks);
    auto inclusive = annotated(file, true);
    EXPECT_EQ(inclusive["first_caller"], kCallerOwn + kSpinCall);
    EXPECT_EQ(inclusive["nap"], kNapOwn + kSleepStubOwn);
    EXPECT_EQ(inclusive["main"], kMainOwn + 2 * (kCallerOwn + kSpinCall) + kNapOwn + kSleepStubOwn);
}

// The count callgrind_annotate shows in front of the first source line
// that holds text, with the source from guest/ beside the costs.
std::string annotated_line(const fs::path &file, const std::string &text) {
    std::istringstream in(command_output("callgrind_annotate --include=" D7E_SOURCE_DIR "/tests/profile/guest " +
                                         file.string()));
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.find(text) != std::string::npos && std::regex_search(line, m, std::regex("^ *([0-9,.]+)")))
            return m[1];
    }
    return "(not found)";
}

// Per source line, as callgrind_annotate shows the source beside its costs.
TEST(Profile, CallgrindAnnotatesEverySourceLineExactly) {
    ScratchDir dir;
    profile_knowncost(dir.path, "10000");
    fs::path file = dir.path / "callgrind.out.knowncost";
    EXPECT_EQ(annotated_line(file, "movl $SPIN_ROUNDS, %ecx"), "2");      // once a call, two calls
    EXPECT_EQ(annotated_line(file, "1:  decl %ecx"), "2,000");
    EXPECT_EQ(annotated_line(file, "jnz 1b"), "2,000");
    EXPECT_EQ(annotated_line(file, "cmpl $1, 8(%ebp)"), "1");
}

// An instruction the host's x87 runs counts on its line like any other.
TEST(Profile, HostX87InstructionsCountOnTheirLine) {
    ScratchDir dir;
    fs::path file = dir.path / "x87cost.callgrind";
    MachineRun run = run_machine({"run", "--headless", "--store", fixture_store_path(), "--profile", file.string(),
                                  "x87cost"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find("counts are off"), std::string::npos) << run.err;
    EXPECT_EQ(annotated_line(file, "asm volatile(\"fsin\""), "50");
}

// The summary on the terminal: the costliest functions first, each with
// its exact count, its share and where it is; ten at most.
TEST(Profile, SummaryNamesTheCostliestFunctionsFirst) {
    MachineRun run = run_machine({"run", "--headless", "--store", fixture_store_path(), "--profile-summary",
                                  "knowncost"});
    std::smatch total;
    ASSERT_TRUE(std::regex_search(run.err, total, std::regex("profile: ([0-9]+) instructions; the costliest functions:\n")))
        << run.err;
    std::vector<std::string> rows;
    std::regex row(" *([0-9.]+)% +([0-9]+)  ([^\n]+)  \\[knowncost\\]");
    for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), row); it != std::sregex_iterator(); ++it)
        rows.push_back((*it)[3].str() + " " + (*it)[2].str());
    ASSERT_FALSE(rows.empty()) << run.err;
    EXPECT_LE(rows.size(), 10u);
    EXPECT_TRUE(std::regex_match(rows[0], std::regex("spin \\(knowncost\\.S:[0-9]+\\) 4010"))) << rows[0];
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string &r) {
        return std::regex_match(r, std::regex("main \\(knowncost\\.S:[0-9]+\\) 12"));
    }));
    double share = 100.0 * 4010 / std::stod(total[1]);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%6.2f%%", share);
    EXPECT_NE(run.err.find(std::string(expected) + "         4010  spin"), std::string::npos) << run.err;
}

// Code inlined into a function is a frame of its own over it, in the
// stacks and in the callgrind file's calls.
TEST(Profile, InlinedFunctionIsAFrameOverItsCaller) {
    // add_up is inlined: the program has no code of that name.
    ASSERT_EQ(command_output("nm " + fixture_store_path() + "/inlinecost").find("add_up"), std::string::npos);
    ScratchDir dir;
    fs::path folded = dir.path / "inlinecost.folded", callgrind = dir.path / "inlinecost.callgrind";
    MachineRun run = run_machine({"run", "--headless", "--store", fixture_store_path(), "--profile", folded.string(),
                                  "--profile", callgrind.string(), "--profile-spacing", "1", "inlinecost"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto self = annotated(callgrind, false);
    auto inclusive = annotated(callgrind, true);
    EXPECT_GT(self["add_up"], 1000u);   // a loop of 1,000 rounds
    // A stack counts whole blocks, by the function where each starts: the
    // loop's blocks are add_up's, and the few instructions of outer that
    // share a block with it are all that may differ.
    uint64_t stacked = stacks_by_name(read_file(folded))["inlinecost;program_entry;main;outer;add_up"];
    EXPECT_GT(stacked, 1000u);
    EXPECT_LE(stacked > self["add_up"] ? stacked - self["add_up"] : self["add_up"] - stacked, 8u);
    EXPECT_EQ(inclusive["outer"], self["outer"] + self["add_up"]);
}

// A library function many programs run is one row of the summary, naming
// the programs that spent the most in it.
TEST(Profile, SummaryAddsUpAFunctionOverThePrograms) {
    MachineRun run = run_machine({"run", "--headless", "--profile-summary", "suiterun"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::regex row("\\n *[0-9.]+% +[0-9]+  string_sink_put \\(sprintf\\.cpp:[0-9]+\\)  \\[([^\\]]+)\\]\\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m, row)) << run.err;
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("[a-z]+, [a-z]+, [a-z]+ \\+[0-9]+"))) << m[1];
    std::string rest = m.suffix();
    EXPECT_EQ(rest.find("string_sink_put"), std::string::npos) << "one row only:\n" << run.err;
}

// The whole suite (faults, traps, the simulation host's calls, threads,
// exec) profiled: every run's instructions, as the processor counted
// them, are the profile's to the instruction.
TEST(Profile, SuiteCountsAgreeWithTheProcessor) {
    for (const char *spacing : {"1", "1000"}) {
        MachineRun run = run_machine({"run", "--headless", "--profile", "/dev/null", "--profile-spacing", spacing,
                                      "suiterun"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err.find("counts are off"), std::string::npos) << run.err;
    }
}

// A recorded run replayed under the profiler gives the run's own profile.
TEST(Profile, AReplayProfilesAsTheRunDid) {
    ScratchDir dir;
    std::string record = (dir.path / "knowncost.rec").string();
    std::string direct = (dir.path / "direct.folded").string(), replayed = (dir.path / "replayed.folded").string();
    ASSERT_EQ(run_machine({"run", "--headless", "--store", fixture_store_path(), "--record", record, "knowncost"}).exit_code, 0);
    ASSERT_EQ(run_machine({"run", "--headless", "--store", fixture_store_path(), "--profile", direct, "knowncost"}).exit_code, 0);
    MachineRun replay = run_machine({"run", "--headless", "--replay", record, "--profile", replayed});
    ASSERT_EQ(replay.exit_code, 0) << replay.err;
    EXPECT_FALSE(read_file(direct).empty());
    EXPECT_EQ(read_file(replayed), read_file(direct));
}

// ./d7e profile with these words after it, and standard input.
ProcessRun d7e_profile(std::vector<std::string> args, const std::string &input = {}) {
    std::vector<std::string> argv{"/usr/bin/env", "D7E_BUILD_DIR=" D7E_BUILD_PATH, D7E_SCRIPT_PATH, "profile"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input);
}

// ./d7e profile as a person types it: the summary on the terminal, and
// the flame graph, folded stacks and callgrind file where --out says.
TEST(Profile, TheProfileCommandWritesTheGraphAndTheFiles) {
    ScratchDir dir;
    std::string prefix = (dir.path / "kc").string();
    auto d7e = [](std::vector<std::string> args) { return d7e_profile(std::move(args)); };
    // An option's value is not the program, whichever option it is.
    auto run = d7e({"--headless", "--store", fixture_store_path(), "--out", prefix, "--record", prefix + ".rec",
                    "--profile-spacing", "1", "knowncost"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("\\n *[0-9.]+% +4010  spin \\(knowncost\\.S:[0-9]+\\)  \\[knowncost\\]")))
        << run.err;
    EXPECT_NE(run.err.find("flame graph: " + prefix + ".svg"), std::string::npos) << run.err;
    std::string svg = read_file(prefix + ".svg");
    EXPECT_NE(svg.find("spin (knowncost.S:"), std::string::npos);
    EXPECT_NE(svg.find(">knowncost</text>"), std::string::npos);   // named after the program
    EXPECT_EQ(stacks_by_name(read_file(prefix + ".folded"))["knowncost;program_entry;main;first_caller;spin"],
              kSpinCall);
    EXPECT_EQ(annotated(prefix + ".callgrind", false)["spin"], 2 * kSpinCall);

    auto nothing = d7e({"--headless"});
    EXPECT_EQ(nothing.exit_code, 2);
    EXPECT_NE(nothing.err.find("profile needs a PROGRAM"), std::string::npos) << nothing.err;
}

// ./d7e profile --boot: the booted system, driven by --type lines or by
// piped keys, profiled as a run is; every program that ran has its
// stacks, and the two ways of typing the same lines profile the same.
TEST(Profile, TheProfileCommandProfilesABootedSystem) {
    ScratchDir dir;
    std::string typed = (dir.path / "typed").string(), piped = (dir.path / "piped").string();
    auto by_type = d7e_profile({"--headless", "--boot", "--store", store_path(), "--out", typed, "--type",
                                "helloline", "--type", "exit"});
    ASSERT_EQ(by_type.exit_code, 0) << by_type.err;
    EXPECT_NE(by_type.out.find("Hello World!"), std::string::npos) << by_type.out;
    EXPECT_NE(by_type.err.find("machine: script finished"), std::string::npos) << by_type.err;
    EXPECT_TRUE(std::regex_search(by_type.err, std::regex("profile: [0-9]+ instructions; the costliest functions:"
                                                          "\\n *[0-9.]+% +[0-9]+  [^\\n]+\\[[a-z,. ]+\\]\\n")))
        << by_type.err;
    EXPECT_NE(by_type.err.find("flame graph: " + typed + ".svg"), std::string::npos) << by_type.err;

    std::set<std::string> programs;
    for (const auto &[stack, count] : stacks_by_name(read_file(typed + ".folded")))
        programs.insert(stack.substr(0, stack.find(';')));
    for (const char *program : {"init", "shell", "helloline"})
        EXPECT_TRUE(programs.count(program)) << program << " has no stacks";
    std::string svg = read_file(typed + ".svg");
    EXPECT_NE(svg.find(">boot</text>"), std::string::npos);
    EXPECT_NE(svg.find("\"name\":\"helloline\""), std::string::npos);
    EXPECT_GT(annotated(typed + ".callgrind", false)["main"], 0u);

    auto by_pipe = d7e_profile({"--boot", "--headless", "--store", store_path(), "--out", piped}, "helloline\nexit\n");
    ASSERT_EQ(by_pipe.exit_code, 0) << by_pipe.err;
    EXPECT_NE(by_pipe.err.find("machine: input ended"), std::string::npos) << by_pipe.err;
    EXPECT_NE(by_pipe.err.find("flame graph: " + piped + ".svg"), std::string::npos) << by_pipe.err;
    // helloline runs the same instructions however its name was typed.
    auto program_total = [](const std::string &folded, const std::string &program) {
        uint64_t total = 0;
        for (const auto &[stack, count] : stacks_by_name(folded))
            if (stack.substr(0, stack.find(';')) == program) total += count;
        return total;
    };
    uint64_t hello = program_total(read_file(typed + ".folded"), "helloline");
    EXPECT_GT(hello, 0u);
    EXPECT_EQ(program_total(read_file(piped + ".folded"), "helloline"), hello);
}

// A snapshot check runs half the run twice: a profile of it is refused,
// not counted twice.
TEST(Profile, ASnapshotCheckIsNotProfiled) {
    MachineRun run = run_machine({"run", "--headless", "--snapshot-check", "--profile", "/dev/null", "helloline"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("--snapshot-check excludes --profile"), std::string::npos) << run.err;
}

// A block cut short by a fault counts only the instructions before it.
TEST(Profile, BlockCutShortByAFaultCountsWhatRan) {
    ScratchDir dir;
    Profiled crashed = profile_knowncost(dir.path, "1", true);
    auto stacks = stacks_by_name(crashed.folded);
    EXPECT_EQ(stacks["knowncost;program_entry;main;crash"], kCrashOwn) << crashed.folded;
    EXPECT_EQ(annotated(dir.path / "callgrind.out.knowncost", false)["crash"], kCrashOwn);
}

TEST(Profile, SampledStacksRepeatAndAddUpToTheExactCount) {
    ScratchDir dir;
    Profiled first = profile_twice(dir.path, "100");
    // Each sample holds the instructions up to the next one: all of the
    // program's instructions are in the stacks whatever the spacing.
    uint64_t executed = 0;
    for (const auto &[stack, n] : stacks_by_name(first.folded))
        if (stack.find("[sys]") == std::string::npos && stack.starts_with("knowncost;")) executed += n;
    auto self = annotated(dir.path / "a" / "callgrind.out.knowncost", false);
    uint64_t exact = 0;
    for (const auto &[function, n] : self)
        if (!function.starts_with("[sys]")) exact += n;
    EXPECT_EQ(executed, exact);
    EXPECT_EQ(self["spin"], 2 * kSpinCall);
}

}  // namespace
}  // namespace d7e::test
