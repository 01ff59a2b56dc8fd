// Crash reports: the kill line of a task that no handler served names the
// function and, with debug information, the file and line of the faulting
// instruction, then the chain of callers (unwound with the call-frame
// information, or through the frame pointers), inlined functions included,
// repeated frames folded: the frames gdb's bt shows. Without a symbol
// table the line keeps just the eip and the instruction.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "case_name.h"
#include "gdb_session.h"
#include "machine_run.h"
#include "scratch_dir.h"
#include "sdk_build.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(D7E_SOURCE_DIR);

// The number of the first line of file that contains marker.
int line_of(const fs::path &file, const std::string &marker) {
    std::string text = read_text_file(file);
    size_t at = text.find(marker);
    if (at == std::string::npos) throw std::runtime_error(marker + " not in " + file.string());
    return 1 + int(std::count(text.begin(), text.begin() + long(at), '\n'));
}

std::string place(const char *function, const char *file, int line) {
    return std::string(function) + " (" + file + ":" + std::to_string(line) + ")";
}

// Where every program's frames end: the runtime's start-up calls main.
std::string program_entry() {
    return place("program_entry", "entry.cpp",
                 line_of(kSource / "runtime/src/entry.cpp", "exit(main(argc, argv));"));
}

// The text after "killed: " on standard error.
std::string kill_report(const MachineRun &run) {
    std::smatch m;
    if (!std::regex_search(run.err, m, std::regex("killed: ([^\n]*)"))) return "(no kill line)";
    return m[1];
}

TEST(CrashReport, StoreProgramNamesItsLineAndCaller) {
    MachineRun run = run_machine({"run", "--headless", "--max-ticks", "2000", "strayref"});
    int line = line_of(kSource / "programs/tests/strayref.cpp", "= stray_value;");
    EXPECT_EQ(kill_report(run),
              "page fault at 0x31337000 (write, not present), eip 0x1000040: "
              "mov dword ptr [0x31337000], 0x2badd00d; in " +
                  place("main", "strayref.cpp", line) + " <- " + program_entry());
}

// crashdemo built with the SDK: the report after the instruction, as a
// pattern (the names and lines are computed from the source).
struct BuildCase {
    const char *flags;
    const char *mode;      // crashdemo's argument
    bool strip;
    std::string chain;     // what follows "; in ", or "" for no chain at all
};

std::string demo(const char *function, const char *marker) {
    return place(function, "crashdemo.cpp",
                 line_of(kSource / "tests/debug/guest/crashdemo.cpp", "MARK " + std::string(marker)));
}

std::vector<BuildCase> build_cases() {
    // Functions are named as gdb names them, with their namespaces.
    std::string deep = demo("(anonymous namespace)::crash", "crash line") + " <- " +
                       demo("(anonymous namespace)::run", "run calls crash") +
                       " <- " + demo("main", "main calls run") + " <- " + program_entry();
    std::string entry = place("fault_at_entry", "crashdemo.cpp",
                              line_of(kSource / "tests/debug/guest/crashdemo.cpp", "asm(\"movl")) +
                        " <- " + demo("main", "main calls fault_at_entry") + " <- " +
                        program_entry();
    return {
        {"", "deep", false, deep},
        {"-O0 -g", "deep", false, deep},
        {"-O1", "deep", false, deep},
        // No frame pointers: the call-frame information alone finds the callers.
        {"-fomit-frame-pointer", "deep", false, deep},
        // Only the symbol table: names, no lines (the runtime keeps its own).
        {"-g0", "deep", false,
         "(anonymous namespace)::crash(int*) [clone .constprop.0] <- "
         "(anonymous namespace)::run(int*) [clone .constprop.0] <- main <- " + program_entry()},
        {"-O0 -g0", "deep", false,
         "(anonymous namespace)::crash(int*) <- (anonymous namespace)::run(int*) <- main <- " +
             program_entry()},
        {"", "deep", true, ""},
        // A fault on a function's first instruction: its caller is at esp.
        {"", "entry", false, entry},
        {"-g0", "entry", false, "fault_at_entry <- main <- " + program_entry()},
    };
}

void PrintTo(const BuildCase &c, std::ostream *os) {
    *os << "crashdemo " << c.mode << " built with '" << c.flags << "'" << (c.strip ? ", stripped" : "");
}

class SdkProgramCrash : public testing::TestWithParam<BuildCase> {};

TEST_P(SdkProgramCrash, ReportNamesWhatTheProgramKnows) {
    const BuildCase &c = GetParam();
    ScratchDir dir;
    fs::create_directory(dir.path / "store");
    fs::path program = dir.path / "store" / "crashdemo";
    ASSERT_EQ(sdk_build(D7E_SDK_PATH, "d7e-c++", kSource / "tests/debug/guest/crashdemo.cpp",
                        program, c.flags),
              "");
    if (c.strip) ASSERT_EQ(std::system(("strip " + program.string()).c_str()), 0);
    MachineRun run = run_machine({"run", "--headless", "--store", (dir.path / "store").string(),
                                  "--max-ticks", "2000", "crashdemo", c.mode});
    std::string report = kill_report(run);
    std::regex shape("page fault at 0x0 \\(write, not present\\), eip 0x[0-9a-f]+: mov dword ptr "
                     "\\[[a-z0-9]+\\], (0x)?[0-9a-f]+(; in .*)?");
    EXPECT_TRUE(std::regex_match(report, shape)) << report;
    size_t chain = report.find("; in ");
    EXPECT_EQ(chain == std::string::npos ? "" : report.substr(chain + 5), c.chain);
    EXPECT_NE(run.err.find("crashdemo exited with status -2"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Builds, SdkProgramCrash, testing::ValuesIn(build_cases()),
                         [](const auto &info) {
                             const BuildCase &c = info.param;
                             return case_name(std::string(c.mode) + " " + c.flags +
                                              (c.strip ? " stripped" : ""));
                         });

TEST(CrashReport, ADeepRecursionIsFoldedIntoOneFrameWithItsCount) {
    MachineRun run = run_machine({"run", "--headless", "--memory", "8", "--max-ticks", "20000", "hogframes"});
    const fs::path source = kSource / "programs/tests/hogframes.cpp";
    std::string head = "; in " + place("eat_stack", "hogframes.cpp", line_of(source, "frame[offset] = 'a';")) +
                       " <- " + place("eat_stack", "hogframes.cpp", line_of(source, "return eat_stack(n + 1)")) +
                       " \u00d7";
    std::string tail = " <- " + place("main", "hogframes.cpp", line_of(source, "eat_stack(1);")) + " <- " +
                       program_entry();
    std::string report = kill_report(run);
    size_t at = report.find(head);
    ASSERT_NE(at, std::string::npos) << report;
    std::string rest = report.substr(at + head.size());
    size_t digits = rest.find_first_not_of("0123456789");
    EXPECT_EQ(rest.substr(digits), tail) << report;
    // Each call that returned to the recursion noted its depth first.
    const std::regex depth("= ([0-9]+) MB");
    int deepest = 0;
    for (std::sregex_iterator it(run.log.begin(), run.log.end(), depth), end; it != end; ++it)
        deepest = std::stoi((*it)[1]);
    EXPECT_GE(deepest, 2) << run.log;
    EXPECT_EQ(rest.substr(0, digits), std::to_string(deepest)) << "one folded frame per call below the fault";
}

// The crash in code inlined two calls deep, built with the SDK's defaults
// (-O2), into a store of its own.
struct InlinedCrash {
    ScratchDir dir;
    fs::path store = dir.path / "store";
    InlinedCrash() {
        fs::create_directory(store);
        EXPECT_EQ(sdk_build(D7E_SDK_PATH, "d7e-c++", kSource / "tests/debug/guest/inlinecrash.cpp",
                            store / "inlinecrash", ""),
                  "");
    }
};

std::string inlined(const char *function, const char *marker) {
    return place(function, "inlinecrash.cpp",
                 line_of(kSource / "tests/debug/guest/inlinecrash.cpp", "MARK " + std::string(marker)));
}

TEST(CrashReport, FunctionsInlinedAtO2AreInTheChain) {
    InlinedCrash c;
    MachineRun run = run_machine({"run", "--headless", "--store", c.store.string(), "--max-ticks", "2000",
                                  "inlinecrash"});
    std::string report = kill_report(run);
    size_t chain = report.find("; in ");
    ASSERT_NE(chain, std::string::npos) << report;
    EXPECT_EQ(report.substr(chain + 5), inlined("sum_list", "sum_list reads") + " <- " +
                                            inlined("process", "process calls sum_list") + " <- " +
                                            inlined("main", "main calls process") + " <- " + program_entry());
}

// The frames of gdb's bt as the report writes them: "name (file:line)",
// for every frame gdb knows the source of.
std::vector<std::string> backtrace_frames(const std::string &gdb) {
    std::vector<std::string> frames;
    static const std::regex frame("#[0-9]+ +(?:0x[0-9a-f]+ in )?(.+?) \\(.*\\) at (?:.*/)?([^/ ]+):([0-9]+)");
    for (std::sregex_iterator it(gdb.begin(), gdb.end(), frame), end; it != end; ++it)
        frames.push_back((*it)[1].str() + " (" + (*it)[2].str() + ":" + (*it)[3].str() + ")");
    return frames;
}

// The report's chain with each folded run written out, frame by frame.
std::string unfolded(const std::string &chain) {
    std::string out;
    static const std::regex entry("(?:^in | <- )(.*?)(?: \u00d7([0-9]+))?(?= <- |$)");
    for (std::sregex_iterator it(chain.begin(), chain.end(), entry), end; it != end; ++it)
        for (int i = 0, n = (*it)[2].matched ? std::stoi((*it)[2]) : 1; i < n; ++i)
            out += (out.empty() ? "" : " <- ") + (*it)[1].str();
    return out;
}

struct GdbCase {
    const char *what;
    const char *source;   // built with the SDK with flags; nullptr: a program of the store
    const char *flags;
    std::vector<std::string> program;
    std::vector<std::string> machine_options;
};

void PrintTo(const GdbCase &c, std::ostream *os) { *os << c.what; }

class GdbComparison : public testing::TestWithParam<GdbCase> {};

TEST_P(GdbComparison, TheChainIsTheFramesOfGdbsBacktrace) {
    const GdbCase &c = GetParam();
    ScratchDir dir;
    fs::path store = dir.path / "store";
    fs::create_directory(store);
    if (c.source)
        ASSERT_EQ(sdk_build(D7E_SDK_PATH, "d7e-c++", kSource / c.source, store / c.program[0], c.flags), "");
    else
        fs::copy_file(fs::path(store_path()) / c.program[0], store / c.program[0]);
    GdbSession s = debug_session(c.program, {"set backtrace past-main on", "continue", "bt", "continue"}, "",
                                 c.machine_options, store.string());
    std::vector<std::string> gdb_frames = backtrace_frames(s.gdb);
    ASSERT_GE(gdb_frames.size(), 3u) << s.gdb;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s.machine_err, m, std::regex("killed: [^\n]*; (in [^\n]*)"))) << s.machine_err;
    std::string gdb_chain;
    for (const std::string &f : gdb_frames) gdb_chain += (gdb_chain.empty() ? "" : " <- ") + f;
    EXPECT_EQ(unfolded(m[1]), gdb_chain) << "gdb said:\n" << s.gdb;
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, GdbComparison,
    testing::Values(
        GdbCase{"calls inlined at O2", "tests/debug/guest/inlinecrash.cpp", "", {"inlinecrash"}, {}},
        GdbCase{"no frame pointers", "tests/debug/guest/crashdemo.cpp", "-fomit-frame-pointer", {"crashdemo"}, {}},
        GdbCase{"a deep recursion", nullptr, "", {"hogframes"}, {"--memory", "8"}}),
    [](const auto &info) { return case_name(info.param.what); });

}  // namespace
}  // namespace d7e::test
