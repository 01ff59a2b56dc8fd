// init: the shell started with its one-word vector, its end reported and
// a new shell started, other processes reaped without a word, and a
// failing fork or wait survived.
#include <gtest/gtest.h>

#include <regex>

#include "case_name.h"
#include "system_support.h"

namespace d7e::test {
namespace {

const std::string start = "Starting shell...\n";
const std::string prompt = "[d7e-shell]$ ";

std::string report(const std::string &status) {
    return "Shell exited with status " + status + "; starting it back up...";
}

// init with idle and a stand-in for the shell, booted until the tick bound.
MachineRun boot_with_shell(const std::string &stand_in, const std::string &ticks) {
    TempStore store({{"init", "init"}, {"idle", "idle"}, {stand_in, "shell"}}, {});
    Session session;
    session.store = store.path();
    session.max_ticks = ticks;
    return run_session(session);
}

TEST(Init, StartsTheShellWithItsNameAsTheOnlyArgument) {
    // argecho standing in for the shell shows the vector it was given and
    // ends with its argument count, 1; init reports that and starts it
    // again, each time a new process, the report running on into the next
    // shell's first line.
    MachineRun run = boot_with_shell("argecho", "20");
    const std::string once = "argc 1 tid #\n[shell]\n" + report("1");
    std::string out = without_ids(run.out);
    ASSERT_GE(out.size(), 3 * once.size()) << run.out;
    EXPECT_EQ(out.substr(0, 3 * once.size()), once + once + once);
    std::vector<int> ids;
    without_ids(run.out, &ids);
    ASSERT_GE(ids.size(), 3u);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(run.err.find("machine: timed out"), std::string::npos) << run.err;
}

TEST(Init, RestartsAShellThatFailsAtOnce) {
    MachineRun run = boot_with_shell("exitwith", "20");
    ASSERT_GE(run.out.size(), 3 * report("-1").size()) << run.out;
    EXPECT_EQ(run.out.substr(0, 3 * report("-1").size()), report("-1") + report("-1") + report("-1"));
}

TEST(Init, ReapsOtherProcessesWithoutAWord) {
    // The stand-in leaves a child behind that ends with 9 after the
    // stand-in ended with 7. Those orphans end while init waits for a
    // later shell: init must neither report them nor start a shell for
    // them, so every report says 7 and follows a shell's own line.
    MachineRun run = boot_with_shell("orphaner", "20");
    EXPECT_EQ(run.out.find("status 9"), std::string::npos) << run.out;
    std::string rest = run.out;
    std::regex line_before_report("^(stub shell\n(orphan ending\n)*" +
                                  std::regex_replace(report("7"), std::regex("[.]"), "[.]") +
                                  "(orphan ending\n)*)");
    int reports = 0;
    std::smatch m;
    while (std::regex_search(rest, m, line_before_report)) {
        rest = m.suffix();
        reports++;
    }
    EXPECT_GE(reports, 3) << run.out;
    // What is left is at most the last shell's line, cut off by the bound.
    EXPECT_TRUE(rest.empty() || rest == "stub shell\n") << rest;
    EXPECT_NE(run.out.find("orphan ending"), std::string::npos) << run.out;
}

TEST(Init, RealShellSessionRestartsAfterExit) {
    Session session;
    session.typed = {"exit", "exit extra"};
    MachineRun run = run_session(session);
    EXPECT_EQ(run.out, start + prompt + "exit\nExiting shell...\n" + report("0") + start + prompt +
                           "exit extra\nExiting shell...\n" + report("0") + start + prompt);
}

TEST(Init, ReportAndNewShellShareOneScreenRow) {
    Session session;
    session.typed = {"exit"};
    MachineRun run = run_session(session);
    std::vector<std::string> screen = run.screen_lines();
    ASSERT_EQ(screen.size(), 25u) << run.screen;
    for (auto &row : screen) row.erase(row.find_last_not_of(' ') + 1);
    std::vector<std::string> expected(25, "");
    expected[0] = "Starting shell...";
    expected[1] = "[d7e-shell]$ exit";
    expected[2] = "Exiting shell...";
    expected[3] = report("0") + "Starting shell...";
    expected[4] = "[d7e-shell]$";
    EXPECT_EQ(screen, expected);
}

struct InitFault {
    const char *what;
    std::string fault;
    std::string console_before_shell;
    std::string fault_line;
    int fault_count;
};

void PrintTo(const InitFault &c, std::ostream *os) { *os << c.what; }

class InitFaults : public ::testing::TestWithParam<InitFault> {};

TEST_P(InitFaults, InitKeepsTheShellRunning) {
    const InitFault &c = GetParam();
    Session session;
    session.mode = "run";
    session.program = {"init-faulty", c.fault};
    session.typed = {"exit"};
    MachineRun run = run_session(session);
    EXPECT_EQ(run.out, c.console_before_shell + start + prompt + "exit\nExiting shell...\n" +
                           report("0") + start + prompt)
        << c.what;
    int seen = 0;
    for (const auto &line : run.log_lines()) seen += line == c.fault_line;
    EXPECT_EQ(seen, c.fault_count) << c.what << "\n" << run.log;
    EXPECT_NE(run.err.find("machine: script finished"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InitFaults,
    ::testing::Values(
        InitFault{"fork failing twice is said once and retried", "fork_errors=2",
                  "init: cannot fork a shell (error -3); trying again\n", "fault: fork -> -3", 2},
        InitFault{"failed waits are ignored while the shell runs", "wait_errors=3", "",
                  "fault: wait -> -4", 3}),
    [](const auto &info) { return case_name(info.param.fault); });

TEST(Idle, LoopsWithoutCallingTheKernel) {
    // Run alone, idle keeps the processor until the tick bound stops the
    // machine. The only system call is the start-up's installation of
    // stack growth; main itself never calls the kernel, not even to exit.
    RunOptions traced;
    traced.trace = true;
    MachineRun run = run_machine({"run", "--headless", "--store", system_store(), "--max-ticks",
                                  "50", "idle"},
                                 traced);
    EXPECT_NE(run.err.find("machine: timed out"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    std::vector<std::string> calls = run.trace_lines();
    ASSERT_FALSE(calls.empty());
    for (const auto &call : calls) EXPECT_NE(call.find(" swexn("), std::string::npos) << call;
}

}  // namespace
}  // namespace d7e::test
