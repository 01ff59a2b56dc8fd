// The terminal front end in a real terminal emulator (tmux): what a
// person sees at 80x25, 80x24 and 60x15, what is left on the terminal
// after the machine stops, and that diagnostics never draw over the
// screen.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "machine_run.h"
#include "tmux_session.h"

namespace d7e::test {
namespace {

struct Size {
    int cols, rows;
};

class SmallTerminal : public ::testing::TestWithParam<Size> {};

// The shell's listing scrolls the screen; the prompt and what is typed
// after it must stay in sight, with the status line on a row of its own.
TEST_P(SmallTerminal, KeepsTheRowBeingTypedOnInSight) {
    auto [cols, rows] = GetParam();
    Tmux t(cols, rows, {"boot", "--store", store_path()});
    t.wait_for("d7e-shell]$");
    for (int i = 0; i < 3; ++i) {
        t.type("ls");
        t.key("Enter");
        t.wait_for("Hit a key");
        t.key("Space");
        t.wait_for("d7e-shell]$");
    }
    t.type("typed-here");
    std::string seen = t.wait_for("typed-here");
    auto lines = t.rows();
    ASSERT_EQ(int(lines.size()), rows) << seen;
    std::string status = lines.back();
    std::string needed = "too small: 80x26 needed";
    EXPECT_NE(status.find(needed.substr(0, size_t(std::max(0, cols - 30)))), std::string::npos)
        << "the status line says the terminal is too small:\n" << seen;
    EXPECT_NE(status.find("terminal " + std::to_string(cols) + "x" + std::to_string(rows)), std::string::npos)
        << seen;
    bool prompt_in_sight = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        prompt_in_sight = prompt_in_sight || lines[i].find("$ typed-here") != std::string::npos;
    EXPECT_TRUE(prompt_in_sight) << "the prompt and the typed text are above the status line:\n" << seen;
    t.leave();
    t.wait_for("EXIT=0");
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallTerminal, ::testing::Values(Size{80, 25}, Size{80, 24}, Size{60, 15}),
                         [](const auto &info) {
                             return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
                         });

TEST(TerminalFrontend, ABigEnoughTerminalShowsEveryRowAndTheStatusBelow) {
    Tmux t(80, 26, {"boot", "--store", store_path()});
    t.wait_for("d7e-shell]$");
    auto lines = t.rows();
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_NE(lines[25].find("Ctrl-] monitor, Ctrl-] Ctrl-] leaves"), std::string::npos) << t.screen();
    EXPECT_EQ(lines[25].find("too small"), std::string::npos) << t.screen();
    t.leave();
    t.wait_for("EXIT=0");
}

// A terminal type the system does not know is named, with the way out.
TEST(TerminalFrontend, AnUnknownTerminalTypeIsNamedWithTheWayOut) {
    Tmux t(100, 26, {"boot", "--store", store_path()}, "nosuchterm");
    std::string seen = t.wait_for("EXIT=2");
    EXPECT_NE(seen.find("cannot drive a terminal of type 'nosuchterm' (TERM)"), std::string::npos) << seen;
    EXPECT_NE(seen.find("--headless"), std::string::npos) << seen;
}

// A terminal that cannot move its cursor gets the console as plain text,
// and what is typed there still reaches the shell.
TEST(TerminalFrontend, ATerminalWithoutCursorMovesRunsHeadless) {
    Tmux t(100, 26, {"boot", "--store", store_path()}, "dumb");
    t.wait_for("[d7e-shell]$");
    EXPECT_NE(t.screen().find("machine: the terminal (TERM=dumb) cannot move its cursor: running headless"),
              std::string::npos) << t.screen();
    EXPECT_FALSE(t.alternate_screen());
    t.type("exit\r");
    t.wait_for("Exiting shell...");
    t.key("C-c");
    t.wait_for("EXIT=130");
}

struct Leftover {
    const char *sentence;
    std::vector<std::string> args;
    std::vector<std::string> shown;   // in this order, after the machine stopped
};

class FinalScreen : public ::testing::TestWithParam<Leftover> {};

TEST_P(FinalScreen, StaysOnTheTerminalWithTheDiagnosticsAndTheStopLine) {
    Tmux t(80, 25, GetParam().args);
    t.wait_for("EXIT=");
    std::string seen = t.history();
    size_t at = 0;
    for (const std::string &text : GetParam().shown) {
        size_t found = seen.find(text, at);
        EXPECT_NE(found, std::string::npos) << GetParam().sentence << ": \"" << text << "\" after offset "
                                            << at << " in\n" << seen;
        if (found != std::string::npos) at = found + text.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FinalScreen,
    ::testing::Values(
        Leftover{"a program's output",
                 {"run", "--store", store_path(), "helloline"},
                 {"Hello World!", "machine: helloline exited with status 0", "EXIT=0"}},
        Leftover{"a crash report after the screen",
                 {"run", "--store", store_path(), "strayref"},
                 {"machine: task 1 (strayref) killed: page fault at 0x31337000",
                  "machine: strayref exited with status -2", "EXIT=139"}},
        Leftover{"the suite's last lines",
                 {"run", "--store", store_path(), "suiterun"},
                 {"PASSED: unmapcheck", "machine: suiterun exited with status 0", "EXIT=0"}},
        Leftover{"the profile's costliest functions after the stop line",
                 {"run", "--store", store_path(), "--profile-summary", "helloline"},
                 {"Hello World!", "machine: helloline exited with status 0",
                  "instructions; the costliest functions:", "  main (helloline.cpp:", "[helloline]",
                  "EXIT=0"}}),
    [](const auto &info) { return case_name(info.param.sentence); });

TEST(TerminalFrontend, AKillReportGoesToTheStatusLineNotOverTheScreen) {
    Tmux t(80, 26, {"boot", "--store", store_path()});
    t.wait_for("d7e-shell]$");
    t.type("strayref");
    t.key("Enter");
    std::string seen = t.wait_for("killed: page");
    auto lines = t.rows();
    ASSERT_EQ(lines.size(), 26u) << seen;
    for (int r = 0; r < 25; ++r)
        EXPECT_EQ(lines[size_t(r)].find("machine: task"), std::string::npos)
            << "row " << r << " of the console holds the report:\n" << seen;
    EXPECT_NE(lines[25].find("(strayref) killed: page"), std::string::npos) << seen;
    EXPECT_NE(seen.find("$ strayref"), std::string::npos) << "the typed command stays:\n" << seen;
    t.leave();
    seen = t.wait_for("EXIT=0");
    EXPECT_NE(seen.find("machine: task"), std::string::npos) << "printed again after the screen:\n" << seen;
}

class TerminalSignal : public ::testing::TestWithParam<int> {};

// A signal ends the full screen as any stop does: the terminal back in
// its own mode, the final screen and the stop line on it.
TEST_P(TerminalSignal, GivesTheTerminalBackWithTheStopLine) {
    int signal = GetParam();
    Tmux t(80, 26, {"boot", "--store", store_path()});
    t.wait_for("d7e-shell]$");
    EXPECT_TRUE(t.alternate_screen()) << "the machine runs full screen";
    pid_t pid = t.machine_pid();
    ASSERT_GT(pid, 0);
    kill(pid, signal);
    std::string seen = t.wait_for("EXIT=" + std::to_string(128 + signal));
    EXPECT_FALSE(t.alternate_screen()) << seen;
    EXPECT_NE(seen.find("[d7e-shell]$\nmachine: interrupted by SIG"), std::string::npos) << seen;
    // The shell reads a line again in the terminal's own mode: what is
    // typed now is echoed by the terminal, not swallowed by raw mode.
    t.type("after");
    t.wait_for("after");
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignal, ::testing::Values(SIGHUP, SIGTERM, SIGINT),
                         [](const auto &info) {
                             return std::string(info.param == SIGHUP    ? "SIGHUP"
                                                : info.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGINT");
                         });

}  // namespace
}  // namespace d7e::test
