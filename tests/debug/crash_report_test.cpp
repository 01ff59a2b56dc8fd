// Crash reports: the kill line of a task that no handler served names the
// function and, with debug information, the file and line of the faulting
// instruction, then the chain of callers found through the frame pointers.
// Without a symbol table the line keeps just the eip and the instruction.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "case_name.h"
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
    std::string deep = demo("crash", "crash line") + " <- " + demo("run", "run calls crash") +
                       " <- " + demo("main", "main calls run") + " <- " + program_entry();
    std::string entry = place("fault_at_entry", "crashdemo.cpp",
                              line_of(kSource / "tests/debug/guest/crashdemo.cpp", "asm(\"movl")) +
                        " <- " + demo("main", "main calls fault_at_entry") + " <- " +
                        program_entry();
    return {
        {"", "deep", false, deep},
        {"-O0 -g", "deep", false, deep},
        {"-O1", "deep", false, deep},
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

}  // namespace
}  // namespace d7e::test
