// Results a CI job can read: the exit code says when a test failed, and
// --junit writes the verdicts as a JUnit XML file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "machine_run.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

// kExitTestsFailed is expected only where the program itself ends with status 0 and a verdict or
// mark still says failure. A non-zero status outranks the verdicts and expects kExitFailed.
constexpr int kExitOk = 0, kExitFailed = 1, kExitTestsFailed = 5, kExitKilled = 139;

// The sentence is used twice: in the failure message and, through case_name, as the name of the
// test. Names in a suite must be unique, so two rows need sentences that still differ after that
// conversion.
struct ExitCase {
    const char *sentence;
    std::vector<std::string> args;
    int exit_code;
};

class ExitCode : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCode, FollowsTheStatusAndTheVerdicts) {
    auto r = run_machine(GetParam().args);
    EXPECT_EQ(r.exit_code, GetParam().exit_code) << GetParam().sentence << "\n" << r.err;
}

// The program name sits at index 3, after "run", "--store" and the path, with its own arguments
// behind it. A caller that adds a machine option relies on that position.
std::vector<std::string> frontcheck(std::vector<std::string> args) {
    std::vector<std::string> all{"run", "--store", fixture_store_path(), "frontcheck"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ExitCode,
    ::testing::Values(
        ExitCase{"a passing verdict and status 0 exit 0", {"run", "--store", store_path(), "helloline"}, kExitOk},
        ExitCase{"a FAIL verdict with status 0 exits 5", frontcheck({"verdicts"}), kExitTestsFailed},
        ExitCase{"a failure mark with status 0 exits 5", frontcheck({"mark"}), kExitTestsFailed},
        ExitCase{"a failing suite entry under a kernel fault exits 5",
                 {"run", "--store", store_path(), "--kernel-fault", "print-fails", "suiterun"},
                 kExitTestsFailed},
        ExitCase{"a non-zero status keeps its own code", frontcheck({"unknown"}), kExitFailed},
        ExitCase{"a program killed by a fault no handler serves has a code of its own",
                 {"run", "--store", store_path(), "strayref"}, kExitKilled},
        ExitCase{"a program that exits with the killed status by itself is a failure",
                 frontcheck({"status", "-2"}), kExitFailed}),
    [](const auto &info) { return case_name(info.param.sentence); });

// A file that cannot be opened gives an empty string, not an error; the text is used only to
// explain failed checks.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What xmllint prints for a command on the file, and its exit status.
std::string xmllint(const std::string &arguments, const fs::path &file, int &status) {
    // The file is put in single quotes here, so its path must not contain one. The arguments reach
    // the shell as they are, and their quoting is up to the caller. Error output is merged into
    // the returned text so that a failure explains itself.
    std::string text;
    std::FILE *p = popen(("xmllint " + arguments + " '" + file.string() + "' 2>&1").c_str(), "r");
    // When the pipe cannot be opened, status stays untouched, which is why callers set it to -1
    // first: the check against 0 then fails.
    if (!p) return text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    // This is a wait status, not a plain exit code, so compare it only with 0.
    status = pclose(p);
    return text;
}

// The expression is placed in double quotes on a shell command line, so it must use single quotes
// inside and avoid characters the shell expands there. A failed query is recorded but does not
// stop the test; the caller gets the error text as its answer. Only one newline is removed, so
// text that ends with its own newline keeps it.
std::string xpath(const std::string &expression, const fs::path &file) {
    int status = -1;
    std::string out = xmllint("--xpath \"" + expression + "\"", file, status);
    EXPECT_EQ(status, 0) << expression << ": " << out;
    if (!out.empty() && out.back() == '\n') out.pop_back();   // xmllint ends its answer with one
    return out;
}

// The process id keeps test processes running at the same time apart; within one process the stem
// must differ from test to test.
fs::path junit_path(const char *stem) {
    return fs::temp_directory_path() / (std::string(stem) + "-" + std::to_string(getpid()) + ".xml");
}

TEST(Junit, OneWellFormedCasePerVerdictWithTheFailuresLogLines) {
    fs::path file = junit_path("d7e-junit-verdicts");
    auto args = frontcheck({"verdicts"});
    // Index 3 is the program name, so the option lands before it and is read by the machine
    // instead of being passed to frontcheck.
    args.insert(args.begin() + 3, {"--junit", file.string()});
    auto r = run_machine(args);
    EXPECT_EQ(r.exit_code, kExitTestsFailed) << r.err;
    int status = -1;
    std::string lint = xmllint("--noout", file, status);
    // The checks below all query the file, so there is no point in going on when it does not
    // parse.
    ASSERT_EQ(status, 0) << lint << "\n" << read_file(file);

    EXPECT_EQ(xpath("count(//testcase)", file), "2");
    EXPECT_EQ(xpath("string(//testsuite/@tests)", file), "2");
    EXPECT_EQ(xpath("string(//testsuite/@failures)", file), "1");
    EXPECT_EQ(xpath("string(//testcase[1]/@name)", file), "good");
    EXPECT_EQ(xpath("string(//testcase[1]/@classname)", file), "frontcheck");
    EXPECT_EQ(xpath("count(//testcase[1]/failure)", file), "0");
    // Markup in a label is kept as text; control bytes and 8-bit bytes are
    // spelled out so the file stays well-formed.
    EXPECT_EQ(xpath("string(//testcase[2]/@name)", file), "bad<&\"'>\\x1b]0;t\\x07\\x9b");
    std::string failure = xpath("string(//testcase[2]/failure)", file);
    // Log lines count for the label both with the "(^_^)_" mark in front and without it. The
    // doubled backslashes stand for single ones: the file holds the four characters \x1b, not the
    // escape byte.
    EXPECT_EQ(failure,
              "(^_^)_bad<&\"'>\\x1b]0;t\\x07\\x9b: expected 1, got 2\n"
              "bad<&\"'>\\x1b]0;t\\x07\\x9b: second line\n")
        << "the failing label's own log lines, in order, and no other";
    fs::remove(file);
}

TEST(Junit, AFloodOfLabelsIsListedUpToItsBoundAndCountedBeyond) {
    fs::path file = junit_path("d7e-junit-flood");
    auto r = run_machine({"run", "--store", fixture_store_path(), "--junit", file.string(), "frontcheck",
                          "labels", "10010"});
    EXPECT_EQ(r.exit_code, kExitTestsFailed) << r.err;
    int status = -1;
    std::string lint = xmllint("--noout", file, status);
    ASSERT_EQ(status, 0) << lint;
    // Of 10010 labels the first 10000 get a case each, label0 to label9999, and one last case
    // stands for the remaining 10, which makes 10001.
    EXPECT_EQ(xpath("count(//testcase)", file), "10001");
    EXPECT_EQ(xpath("string(//testcase[10000]/@name)", file), "label9999");
    EXPECT_EQ(xpath("string(//testcase[10001]/@name)", file), "(10 more verdicts not listed)");
    EXPECT_EQ(xpath("string(//testcase[10001]/failure/@message)", file), "10 failed");
    EXPECT_EQ(xpath("string(//testcase[10000]/failure)", file), "(^_^)_label9999: failed\n");
    fs::remove(file);
}

TEST(Junit, TheSuiteUnderAKernelFaultNamesItsFailingEntry) {
    fs::path file = junit_path("d7e-junit-suite");
    auto r = run_machine({"run", "--store", store_path(), "--kernel-fault", "print-fails", "--junit",
                          file.string(), "suiterun"});
    EXPECT_EQ(r.exit_code, kExitTestsFailed) << r.err;
    int status = -1;
    std::string lint = xmllint("--noout", file, status);
    ASSERT_EQ(status, 0) << lint;
    EXPECT_EQ(xpath("string(//testsuite/@name)", file), "suiterun");
    EXPECT_EQ(xpath("string(//testsuite/@failures)", file), "1");
    EXPECT_EQ(xpath("string(//testcase[failure]/@name)", file), "helloline");
    EXPECT_EQ(xpath("string(//testcase[failure]/@classname)", file), "helloline");
    // A case per verdict, in the order the suite's log shows them ending
    // (a label twice when it was reported twice), named by the label
    // without its colon.
    std::vector<std::string> logged;
    // The mark is six characters long, so a line starting "(^_^)_helloline: END__" yields
    // "helloline:", with the colon kept for the comparison below.
    for (const auto &line : r.log_lines()) {
        if (line.rfind("(^_^)_", 0) != 0 || line.find(" END__") == std::string::npos) continue;
        logged.push_back(line.substr(6, line.find(' ') - 6));
    }
    int cases = std::stoi(xpath("count(//testcase)", file));
    EXPECT_GT(cases, 10) << read_file(file);
    EXPECT_NE(r.err.find("machine: verdicts: " + std::to_string(cases - 1) + " pass, 1 fail\n"),
              std::string::npos)
        << "as many cases as verdicts\n" << r.err;
    // The search only moves forward, which checks the order: log entries without a case are
    // skipped, but a case out of order is not found. Stepping past each match makes a label listed
    // twice need two log lines.
    auto next = logged.begin();
    // XPath counts positions from 1, hence the loop's bounds.
    for (int i = 1; i <= cases; ++i) {
        std::string name = xpath("string(//testcase[" + std::to_string(i) + "]/@name)", file);
        next = std::find(next, logged.end(), name + ":");
        ASSERT_NE(next, logged.end()) << name << " is not where the log has it";
        ++next;
    }
    EXPECT_EQ(xpath("string(//testsuite/system-err)", file), "machine: suiterun exited with status 0");
    fs::remove(file);
}

}  // namespace
}  // namespace d7e::test
