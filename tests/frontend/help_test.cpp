// The help a new user reads and the ./d7e script's own command line:
// every help text and listing fits 80 columns and shows each table once,
// the version names the emulator in use, and ./d7e test refuses what it
// does not understand instead of passing silently.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "case_name.h"
#include "machine_run.h"
#include "scratch_dir.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0, kExitUsage = 2;

// ./d7e with the build folder of these tests.
std::vector<std::string> d7e(std::vector<std::string> args, const std::string &build = D7E_BUILD_PATH) {
    // env sets the variable for the script alone, so the test process keeps its own environment
    // and each call can name another build folder.
    std::vector<std::string> argv{"/usr/bin/env", "D7E_BUILD_DIR=" + build, D7E_SCRIPT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

struct Listing {
    const char *what;
    std::vector<std::string> argv;
};

class HelpText : public ::testing::TestWithParam<Listing> {};

TEST_P(HelpText, FitsEightyColumns) {
    auto r = run_process(GetParam().argv);
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    // Stops the test if the output is too short to be a real listing; otherwise the loop below
    // would pass on empty output without checking a line.
    ASSERT_GT(split_lines(r.out).size(), 10u) << r.out;
    // The size is in bytes, so a character outside ASCII counts as more than one column and the
    // check errs on the strict side.
    for (const auto &line : split_lines(r.out)) EXPECT_LE(line.size(), 80u) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HelpText,
    ::testing::Values(Listing{"machine help", {machine_path(), "help"}},
                      Listing{"machine dash dash help", {machine_path(), "--help"}},
                      Listing{"machine run dash dash help", {machine_path(), "run", "--help"}},
                      Listing{"d7e help", d7e({"help"})},
                      Listing{"machine faults", {machine_path(), "faults"}},
                      Listing{"d7e faults", {D7E_FAULTS_TOOL_PATH}}),
    [](const auto &info) { return case_name(info.param.what); });

TEST(Help, ShowsEachTableOnceAndTheUsageWithoutAPath) {
    auto r = run_process(d7e({"help"}));
    EXPECT_EQ(count_of(r.out, "Exit codes:"), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "Options of run and boot:"), 1u) << r.out;
    // The two spaces in front and the one behind tie the match to the option's row in the table,
    // so a mention of --log-limit elsewhere does not count.
    EXPECT_EQ(count_of(r.out, "  --log-limit BYTES "), 1u) << "each option once, its value in words";
    EXPECT_NE(r.out.find("  d7e-machine run [OPTIONS] PROGRAM [ARG...]\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(machine_path()), std::string::npos) << "no path of the machine";
    EXPECT_EQ(r.out.find("18446744073709551615"), std::string::npos) << "no option library internals";
}

// The pattern must match all of the output, line end included, but takes any three-part numbers,
// so a new version of either does not break the test.
TEST(Help, VersionNamesTheMachineAndTheEmulatorInUse) {
    auto r = run_process({machine_path(), "--version"});
    EXPECT_EQ(r.exit_code, kExitOk);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("d7e-machine [0-9]+\\.[0-9]+\\.[0-9]+ "
                                                   "\\(Unicorn [0-9]+\\.[0-9]+\\.[0-9]+\\)\n")))
        << r.out;
}

// Called without a command, the script treats it as a usage error: the help goes to standard
// error, and standard output stays empty for whoever reads it.
TEST(D7eScript, AloneItPrintsItsShortHelpAndFails) {
    auto r = run_process(d7e({}));
    EXPECT_EQ(r.exit_code, kExitUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("./d7e test [TEST OPTIONS]"), std::string::npos) << r.err;
    // The full help has this heading exactly once, so its absence tells the two texts apart.
    EXPECT_EQ(r.err.find("Exit codes:"), std::string::npos) << "the short help, not the machine's";
}

struct ScriptRefusal {
    std::vector<std::string> args;
    const char *message;
};

class D7eRefuses : public ::testing::TestWithParam<ScriptRefusal> {};

TEST_P(D7eRefuses, WithOneLineAndExitCode2BeforeBuilding) {
    // A build folder that does not exist: a refusal must come before any
    // build would start.
    ScratchDir scratch;
    // The scratch folder exists but the folder inside it does not, so finding it afterwards would
    // mean that the script had begun to build.
    auto r = run_process(d7e(GetParam().args, (scratch.path / "never-built").string()));
    EXPECT_EQ(r.exit_code, kExitUsage) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(scratch.path / "never-built")) << "nothing was built";
}

// The cases go from a wrong command to a wrong option, then to an option whose value is missing
// and one whose value is no number.
INSTANTIATE_TEST_SUITE_P(
    Commands, D7eRefuses,
    ::testing::Values(ScriptRefusal{{"tets"}, "d7e: unknown command 'tets'"},
                      ScriptRefusal{{"test", "--bogus"}, "d7e: test: unknown option '--bogus'"},
                      ScriptRefusal{{"test", "--junit"}, "d7e: test: --junit needs a value"},
                      ScriptRefusal{{"test", "-j", "many"}, "d7e: test: -j takes a number of jobs"}),
    [](const auto &info) { return case_name(info.param.args); });

// A build folder that ./d7e takes as built: one test, a stamp newer than
// any source, and the machine it checks for.
struct FakeBuild {
    ScratchDir scratch;
    FakeBuild() {
        // CTest reads its tests from this file. The temporary stream closes at the end of the
        // statement, so the file is complete before anything uses it.
        std::ofstream(scratch.path / "CTestTestfile.cmake") << "add_test(OnlyTest /bin/true)\n";
        fs::create_symlink(machine_path(), scratch.path / "d7e-machine");
        fs::path stamp = scratch.path / ".built-all";
        std::ofstream(stamp).put('\n');
        // The time is set last, because writing to the stamp would move it back to the present. A
        // day ahead keeps it newer than a source saved while the tests run.
        fs::last_write_time(stamp, fs::file_time_type::clock::now() + std::chrono::hours(24));
    }
};

TEST(D7eScript, TestFailsWhenNoTestMatches) {
    FakeBuild build;
    auto r = run_process(d7e({"test", "-R", "NoSuchTest"}, build.scratch.path.string()));
    EXPECT_NE(r.exit_code, kExitOk) << r.out << r.err;
    // The control run: with the same folder and a name that matches, the script succeeds, so the
    // failure above comes from the empty selection and not from the fake build.
    r = run_process(d7e({"test", "-R", "OnlyTest"}, build.scratch.path.string()));
    EXPECT_EQ(r.exit_code, kExitOk) << "the same run with a test that matches passes\n" << r.out << r.err;
}

TEST(D7eScript, TestWritesJunitWhereTheCallerNamesIt) {
    FakeBuild build;
    ScratchDir here;
    // The shell changes to the caller's folder first, so results.xml must end up there even if the
    // script itself works from another folder.
    auto r = run_process({"/bin/sh", "-c",
                          "cd '" + here.path.string() + "' && D7E_BUILD_DIR='" + build.scratch.path.string() +
                              "' '" + D7E_SCRIPT_PATH + "' test --junit results.xml -R OnlyTest"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.out << r.err;
    std::ifstream in(here.path / "results.xml");
    // The extra parentheses keep this from being read as a function declaration. If the file is
    // missing the string is empty, and the check below fails.
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(xml.find("OnlyTest"), std::string::npos) << "a relative path is the caller's\n" << xml;
}

}  // namespace
}  // namespace d7e::test
