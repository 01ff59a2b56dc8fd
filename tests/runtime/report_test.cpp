// The report library's marker lines, exactly as the host log receives
// them, the verdicts it hands the host, and log_printf's line limit.
#include <gtest/gtest.h>

#include "runtime_support.h"

namespace d7e::test {
namespace {

// There is no space at the end: the START and END lines bring their own, while notes follow the
// colon directly.
const std::string marker = "(^_^)_rtreport:";

// The alphabet repeats, so a line cut at the wrong place shows it by its last letter.
std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
    return s;
}

// A string shorter than n comes back whole.
std::string cut(const std::string &s, size_t n) { return s.substr(0, n); }

// The size is that of the expected line itself. The marker has 15 characters, so cutting the note
// to 11 leaves "(^_^)_rtrep" and the result is "format_note 11 (^_^)_rtrep".
std::string formatted(const std::string &what, const std::string &line) {
    return what + " " + std::to_string(line.size()) + " " + line;
}

// The log is compared as a whole, so the order and number of its lines count.
struct ReportCase {
    const char *mode;
    std::vector<std::string> log;
    int status;
    std::string verdicts;        // the machine's verdict summary line, "" for none
    std::string failed_label;    // "" when no verdict failed
};

void PrintTo(const ReportCase &c, std::ostream *os) {
    *os << "rtreport " << c.mode << " ends with status " << c.status;
}

// Two rows of the "lines" case expect the same text: 15 characters of marker and 240 letters make
// 255, whether the argument had 300 letters or was already cut to 255. In the "log" case the
// newline is expected as two characters, a backslash and an n, within one log line.
const ReportCase report_cases[] = {
    {"lines",
     {marker + " START__TYPE_COMPLETE", marker + " START__TYPE_ABORT", marker + " START__TYPE_FOREVER",
      marker + "plain note", marker + "formatted 7/x", marker + "value -12",
      marker + "Err -2 on line 14: `failing()'",
      cut(marker + letters(300), 255),
      cut(marker + cut(letters(300), 255), 255),
      formatted("format_begin", marker + " START__TYPE_ABORT"),
      formatted("format_finish", marker + " END__SUCCESS"),
      formatted("format_note", cut(marker + "cut here", 11)),
      formatted("format_value", marker + "v=2147483647"),
      marker + " END__SUCCESS"},
     0, "machine: verdicts: 1 pass, 0 fail", ""},
    {"fail", {marker + " END__FAIL"}, 0, "machine: verdicts: 0 pass, 1 fail", "rtreport:"},
    {"check",
     {marker + "Err -1 on line 42: `grant_frames(p, 4096)'", marker + " END__FAIL"},
     -1, "machine: verdicts: 0 pass, 1 fail", "rtreport:"},
    {"valuefail",
     {marker + "count 3", marker + " END__FAIL", "report_value_fail returned"},
     5, "machine: verdicts: 0 pass, 1 fail", "rtreport:"},
    {"log", {letters(254), "ends in a newline\\n", "12-x"}, 0, "", ""},
};

class ReportLines : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportLines, LogVerdictsAndStatus) {
    const ReportCase &c = GetParam();
    MachineRun run = run_fixture({"rtreport", c.mode});
    EXPECT_EQ(run.log_lines(), c.log);
    EXPECT_EQ(exit_status(run), c.status) << run.err;
    // With no summary expected, the word must not occur anywhere in the machine's error output.
    if (c.verdicts.empty()) {
        EXPECT_EQ(run.err.find("verdicts"), std::string::npos) << run.err;
    } else {
        // The newline pins the end of the summary, so the count and word before it must be the
        // last thing on the line.
        EXPECT_NE(run.err.find(c.verdicts + "\n"), std::string::npos) << run.err;
    }
    if (!c.failed_label.empty())
        EXPECT_NE(run.err.find("machine: FAIL " + c.failed_label + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "the report library writes nothing to the console";
}

INSTANTIATE_TEST_SUITE_P(Modes, ReportLines, testing::ValuesIn(report_cases),
                         [](const auto &info) { return std::string(info.param.mode); });

// The line-offering hook: a host with a scripted line writes it into the
// buffer; one without leaves the first byte zero.
TEST(HostHooks, OfferedBufferTakesTheScriptedLine) {
    // run_fixture puts --timeout right after these options, which ends the list of values that
    // --type takes.
    MachineRun run = run_fixture({"rtreport", "offer"}, {"--type", "ls"});
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{"offered [ls]"});
}

TEST(HostHooks, OfferedBufferStaysEmptyWithoutAScript) {
    MachineRun run = run_fixture({"rtreport", "offer"});
    // The brackets separate an empty buffer, logged as "offered []", from a program that logged
    // nothing.
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{"offered []"});
}

// The mark is counted on the host's side and leaves the program's own status at 0.
TEST(HostHooks, FailureMarkReachesTheHost) {
    MachineRun run = run_fixture({"rtreport", "mark"});
    EXPECT_NE(run.err.find("machine: failure marks: 1\n"), std::string::npos) << run.err;
    EXPECT_EQ(exit_status(run), 0);
}

}  // namespace
}  // namespace d7e::test
