// Scripted shell sessions: the console text of a whole boot (init, then
// the shell) compared in full, and the shell's failure paths through its
// fault seams.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "case_name.h"
#include "system_support.h"

namespace d7e::test {
namespace {

const std::string start = "Starting shell...\n";
const std::string prompt = "[d7e-shell]$ ";
const std::string restart = "Shell exited with status 0; starting it back up...";

std::string finished(const std::string &status) {
    return "\nshell: process # finished with exit status " + status + "\n";
}

// A scripted line shows after its prompt as the keyboard's echo would show
// it: the text and then the newline of Enter (a line already ending in a
// newline shows no second one).
struct SessionCase {
    const char *what;
    std::vector<std::string> typed;
    std::string console;   // with process and thread ids replaced by #
};

void PrintTo(const SessionCase &c, std::ostream *os) {
    *os << "typed";
    for (size_t i = 0; i < c.typed.size(); i++) *os << (i ? ", " : " ") << ::testing::PrintToString(c.typed[i]);
}

class BootSession : public ::testing::TestWithParam<SessionCase> {};

TEST_P(BootSession, ConsoleShowsExactlyThisText) {
    const SessionCase &c = GetParam();
    Session session;
    session.typed = c.typed;
    MachineRun run = run_session(session);
    EXPECT_EQ(without_ids(run.out), start + prompt + c.console) << c.what;
    EXPECT_NE(run.err.find("machine: script finished"), std::string::npos) << run.err;
}

const std::string echo3 = "argc 3 tid #\n[argecho]\n[one]\n[two]\n" + finished("3") + prompt;

INSTANTIATE_TEST_SUITE_P(
    Lines, BootSession,
    ::testing::Values(
        SessionCase{"a program with two arguments", {"argecho one two"},
                    "argecho one two\n" + echo3},
        SessionCase{"arguments separated by tabs", {"argecho\tone\ttwo"},
                    "argecho\tone\ttwo\n" + echo3},
        SessionCase{"blanks and tabs around and between words",
                    {"  \targecho   one \t two\t "}, "  \targecho   one \t two\t \n" + echo3},
        SessionCase{"a newline ends a word like a blank", {"argecho one\ntwo\n"},
                    "argecho one\ntwo\n" + echo3},
        SessionCase{"a program's exit status is reported", {"exitwith 42"},
                    "exitwith 42\n" + finished("42") + prompt},
        SessionCase{"a negative exit status is reported", {"exitwith -7"},
                    "exitwith -7\n" + finished("-7") + prompt},
        SessionCase{"a name with no program behind it ends with -1", {"nosuch a b"},
                    "nosuch a b\n" + finished("-1") + prompt},
        SessionCase{"an empty line and a blank line prompt again",
                    {"", " \t  ", "exitwith 5"},
                    "\n" + prompt + " \t  \n" + prompt + "exitwith 5\n" + finished("5") + prompt},
        SessionCase{"exit with extra words ends the shell, init starts another",
                    {"exit now please"},
                    "exit now please\nExiting shell...\n" + restart + start + prompt},
        SessionCase{"exit after blanks is still the built-in", {"   exit"},
                    "   exit\nExiting shell...\n" + restart + start + prompt},
        SessionCase{"a word that only begins with exit is a program", {"exits"},
                    "exits\nexits ran\n" + finished("3") + prompt},
        SessionCase{"ls followed by a carriage return is a program name", {"ls\r"},
                    "ls\r\n" + finished("-1") + prompt},
        SessionCase{"exit followed by a carriage return is a program name", {"exit\r"},
                    "exit\r\n" + finished("-1") + prompt},
        SessionCase{"a restarted shell runs programs as before",
                    {"exit", "argecho one two"},
                    "exit\nExiting shell...\n" + restart + start + prompt + "argecho one two\n" +
                        echo3}),
    [](const auto &info) { return case_name(info.param.what); });

TEST(BootSession, ReportNamesTheChildThatRan) {
    Session session;
    session.typed = {"argecho x", "argecho y"};
    MachineRun run = run_session(session);
    std::vector<int> ids;
    without_ids(run.out, &ids);
    // Each argecho prints its own thread id; the report that follows must
    // name the same process, and the two runs are different processes.
    ASSERT_EQ(ids.size(), 4u) << run.out;
    EXPECT_EQ(ids[0], ids[1]) << run.out;
    EXPECT_EQ(ids[2], ids[3]) << run.out;
    EXPECT_NE(ids[0], ids[2]) << run.out;
}

TEST(BootSession, LongestLineIsTakenWhole) {
    // 1022 characters: "argecho" and words of one letter, within the
    // 1023-byte limit; every word arrives.
    std::string line = "argecho";
    int words = 1;
    while (line.size() + 2 <= 1022) {
        line += " w";
        words++;
    }
    while (line.size() < 1022) line += "w";
    Session session;
    session.typed = {line};
    MachineRun run = run_session(session);
    EXPECT_NE(run.out.find("argc " + std::to_string(words) + " tid"), std::string::npos)
        << run.out.substr(0, 200);
    EXPECT_NE(without_ids(run.out).find(finished(std::to_string(words))), std::string::npos);
}

// The shell's failure paths, with the fault named in its arguments.
struct FaultCase {
    const char *what;
    std::vector<std::string> faults;
    std::vector<std::string> typed;
    std::string keys;        // typed at the keyboard when no line is scripted
    std::string console;     // after the start message and the first prompt
    std::string stop;        // expected in the machine's stop line
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.what; }

class ShellFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ShellFault, IsReportedAndHandled) {
    const FaultCase &c = GetParam();
    Session session;
    session.mode = "run";
    session.program = {"shell-faulty"};
    session.program.insert(session.program.end(), c.faults.begin(), c.faults.end());
    session.typed = c.typed;
    if (!c.keys.empty()) session.options = {"--keys", c.keys};
    MachineRun run = run_session(session);
    EXPECT_EQ(without_ids(run.out), start + prompt + c.console) << c.what;
    EXPECT_NE(run.err.find(c.stop), std::string::npos) << c.what << "\n" << run.err;
}

const std::string exited0 = "machine: shell-faulty exited with status 0";
const std::string exited_minus1 = "machine: shell-faulty exited with status -1";

INSTANTIATE_TEST_SUITE_P(
    Faults, ShellFault,
    ::testing::Values(
        FaultCase{"a reader error is reported and the shell prompts again",
                  {"readline_errors=2"}, {}, "exit\\n",
                  "Readline failed with error -5\n" + prompt +
                      "Readline failed with error -5\n" + prompt + "exit\nExiting shell...\n",
                  exited0},
        FaultCase{"a reader that returns nothing", {"readline_once=0"}, {}, "exit\\n",
                  "Readline returned nothing!\n" + prompt + "exit\nExiting shell...\n",
                  exited0},
        FaultCase{"a count of exactly the limit is a line", {"readline_once=1023"}, {},
                  "exit\\n", prompt + "exit\nExiting shell...\n", exited0},
        FaultCase{"a count beyond the limit ends the shell", {"readline_once=1024"}, {},
                  "exit\\n", "That string is too long.\n", exited_minus1},
        FaultCase{"a reader that writes past the limit ends the shell",
                  {"readline_overrun=1"}, {}, "exit\\n", "I've lost null termination!\n",
                  exited_minus1},
        FaultCase{"fork failing", {"fork_errors=1"}, {"exitwith 4", "exitwith 5"}, "",
                  "exitwith 4\nShell: Cannot fork process.\n" + prompt + "exitwith 5\n" +
                      finished("5") + prompt,
                  "machine: script finished"},
        FaultCase{"wait failing", {"wait_errors=1"}, {"exitwith 4"}, "",
                  "exitwith 4\n\nshell: wait on process # failed!\n" + prompt,
                  "machine: script finished"}),
    [](const auto &info) { return case_name(info.param.faults); });

TEST(ShellFault, ScriptedLineIsUsedWithoutTheKeyboard) {
    // The keyboard holds a line too, but the host's line comes first and
    // readline is never called for it: the line shows once, echoed as
    // the host delivered it, and the keys are never echoed.
    Session session;
    session.mode = "run";
    session.program = {"shell-faulty"};
    session.typed = {"exitwith 6"};
    session.options = {"--keys", "exit\\n"};
    MachineRun run = run_session(session);
    EXPECT_EQ(without_ids(run.out), start + prompt + "exitwith 6\n" + finished("6") + prompt);
    for (const auto &line : run.log_lines())
        EXPECT_EQ(line.find("fault: readline"), std::string::npos) << line;
}

// The whole road of one command on the real store: the shell starts the
// suite runner, which runs its table and ends with 0, and the shell reports
// that and prompts again.
TEST(RealStore, SuiteRunTypedAtTheShell) {
    Session session;
    session.store = store_path();
    session.typed = {"suiterun"};
    MachineRun run = run_session(session);
    std::string out = without_ids(run.out);
    const std::string head = start + prompt + "suiterun\nTesting Everything\n";
    const std::string tail = finished("0") + prompt;
    ASSERT_GE(out.size(), head.size() + tail.size()) << out;
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
    EXPECT_NE(out.find("PASSED: runplain\n"), std::string::npos) << out;
    EXPECT_NE(run.err.find("machine: script finished"), std::string::npos) << run.err;
}

// "ls" on the real store lists every program the build laid there.
TEST(RealStore, ListingShowsEveryProgram) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(store_path()))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string listing = "Listing the user tests\n";
    for (size_t j = 0; j < names.size(); j++) {
        if (j != 0 && j % 23 == 0) listing += "Hit a key to continue\n";
        listing += names[j] + "\n";
    }
    Session session;
    session.store = store_path();
    session.typed = {"ls"};
    session.options = {"--keys", std::string(names.size() / 23, ' ')};
    MachineRun run = run_session(session);
    EXPECT_EQ(run.out, start + prompt + "ls\n" + listing + prompt);
}

}  // namespace
}  // namespace d7e::test
