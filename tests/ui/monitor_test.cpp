// The monitor's keys, scrolling and wrapping, without a terminal.
#include <gtest/gtest.h>

#include "ui/monitor.h"

namespace d7e {
namespace {

using Key = Monitor::Key;
using Action = Monitor::Action;

TEST(Monitor, TheEscapeKeyOpensThePromptAndTwiceLeaves) {
    Monitor m;
    EXPECT_EQ(m.escape_key(), Action::None);
    EXPECT_TRUE(m.prompting()) << "the first Ctrl-] opens the prompt";
    EXPECT_EQ(m.escape_key(), Action::Leave) << "the second leaves at once";
}

struct PromptKey {
    int letter;
    Action action;
};

class MonitorPrompt : public ::testing::TestWithParam<PromptKey> {};

// A fresh Monitor has no prompt open, so escape_key() comes first; without it even 'q' would yield
// Action::None. The 'x' case covers a letter that is bound to no command.
TEST_P(MonitorPrompt, EachLetterIsOneCommand) {
    Monitor m;
    m.escape_key();
    EXPECT_EQ(m.key(Key::Letter, GetParam().letter, 24), GetParam().action) << char(GetParam().letter);
}

INSTANTIATE_TEST_SUITE_P(Keys, MonitorPrompt,
                         ::testing::Values(PromptKey{'q', Action::Leave}, PromptKey{'p', Action::TogglePause},
                                           PromptKey{'t', Action::ShowThreads}, PromptKey{'d', Action::ShowDiagnostics},
                                           PromptKey{'l', Action::ShowLog}, PromptKey{'x', Action::None}),
                         [](const auto &info) { return std::string(1, char(info.param.letter)); });

TEST(Monitor, EscapeClosesThePromptAndKeysDoNothingThen) {
    Monitor m;
    m.escape_key();
    m.key(Key::Escape, 0, 24);
    EXPECT_FALSE(m.prompting());
    EXPECT_EQ(m.key(Key::Letter, 'q', 24), Action::None) << "a letter typed for the program is not a command";
}

// The first line has 35 characters and the width is 20, so row 1 takes 20 of them. The
// continuation spends two columns on its indent, leaving room for 18, and the remaining 15 fit.
// The title counts the two lines given, not the three rows they fill.
TEST(Monitor, ALongLineWrapsWithItsContinuationIndented) {
    Monitor m;
    m.show("diagnostics", {std::string(25, 'a') + std::string(10, 'b'), "short"});
    auto rows = m.view_rows(20, 10);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "diagnostics (2)");
    EXPECT_EQ(rows[1], std::string(20, 'a'));
    EXPECT_EQ(rows[2], "  " + std::string(5, 'a') + std::string(10, 'b'));
    EXPECT_EQ(rows[3], "short");
}

TEST(Monitor, AViewScrollsWithinItsLinesAndCloses) {
    Monitor m;
    std::vector<std::string> lines;
    for (int i = 0; i < 30; ++i) lines.push_back("line " + std::to_string(i));
    m.show("log", lines);
    EXPECT_EQ(m.view_rows(80, 10)[1], "line 0");
    m.key(Key::PageDown, 0, 10);
    EXPECT_EQ(m.view_rows(80, 10)[1], "line 9");
    m.key(Key::End, 0, 10);
    auto rows = m.view_rows(80, 10);
    EXPECT_EQ(rows.back(), "line 29") << "the end shows the last line at the bottom";
    EXPECT_NE(rows[0].find("rows 22-30 of 30"), std::string::npos) << rows[0];
    m.key(Key::Down, 0, 10);
    EXPECT_EQ(m.view_rows(80, 10).back(), "line 29") << "no scrolling past the end";
    m.key(Key::Home, 0, 10);
    EXPECT_EQ(m.view_rows(80, 10)[1], "line 0");
    // While a view is open 'q' closes it, whereas at the prompt the same letter gives
    // Action::Leave.
    m.key(Key::Letter, 'q', 10);
    EXPECT_FALSE(m.viewing());
}

}  // namespace
}  // namespace d7e
