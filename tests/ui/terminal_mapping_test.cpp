// The terminal front end's keys and colours, without a terminal.
#include <gtest/gtest.h>

#include "case_name.h"
#include "ui/terminal_mapping.h"

#include <curses.h>

namespace d7e {
namespace {

using Action = TerminalKey::Action;

// One row of the key table. The expected code counts only when the action is Type, so the 0 in
// Leave and Ignore rows is a filler that no test compares.
struct KeyCase {
    const char *what;
    // An int, because curses numbers its special keys, such as KEY_UP, above the range of a byte.
    int key;
    Action action;
    uint8_t code;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase; without it a failing case would be shown as raw bytes.
void PrintTo(const KeyCase &c, std::ostream *os) {
    *os << "key " << c.key;
    switch (c.action) {
    case Action::Leave: *os << " leaves the machine"; break;
    // The cast makes the code print as a number: a uint8_t streams as a character, so a newline
    // would break the line instead of showing 10.
    case Action::Type: *os << " types " << int(c.code); break;
    case Action::Ignore: *os << " is ignored"; break;
    }
}

class TerminalKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, BecomeConsoleKeys) {
    const KeyCase &c = GetParam();
    TerminalKey k = translate_key(c.key);
    EXPECT_EQ(k.action, c.action) << c.what;
    if (c.action == Action::Type) EXPECT_EQ(k.code, c.code) << c.what;
}

// The last argument turns each description into the test's name, and GoogleTest requires those
// names to be unique within the suite, so two rows must not share a description.
INSTANTIATE_TEST_SUITE_P(Cases, TerminalKeys, ::testing::Values(
    KeyCase{"Ctrl-] leaves the machine", 0x1d, Action::Leave, 0},
    KeyCase{"Enter as a carriage return is a newline", '\r', Action::Type, '\n'},
    KeyCase{"Enter as a newline is a newline", '\n', Action::Type, '\n'},
    KeyCase{"the keypad's Enter is a newline", KEY_ENTER, Action::Type, '\n'},
    KeyCase{"Backspace as DEL is a backspace", 127, Action::Type, '\b'},
    KeyCase{"Backspace as Ctrl-H is a backspace", '\b', Action::Type, '\b'},
    KeyCase{"the terminal's Backspace key is a backspace", KEY_BACKSPACE, Action::Type, '\b'},
    KeyCase{"a letter is itself", 'w', Action::Type, 'w'},
    KeyCase{"the blank is itself", ' ', Action::Type, ' '},
    KeyCase{"the tilde, last printable, is itself", '~', Action::Type, '~'},
    KeyCase{"tab is itself", '\t', Action::Type, '\t'},
    KeyCase{"escape is itself", 27, Action::Type, 27},
    KeyCase{"Ctrl-C is not a console key", 3, Action::Ignore, 0},
    KeyCase{"an arrow is not a console key", KEY_UP, Action::Ignore, 0},
    KeyCase{"a function key is not a console key", KEY_F(1), Action::Ignore, 0},
    KeyCase{"a resize is not a key", KEY_RESIZE, Action::Ignore, 0},
    KeyCase{"a byte above ASCII is not a console key", 0xe9, Action::Ignore, 0}),
    [](const auto &info) { return test::case_name(info.param.what); });

struct ColorCase {
    const char *what;
    uint8_t color;
    bool sixteen;
    // Curses colour numbers, with 8 added for the bright half when the terminal has sixteen
    // colours.
    short fg, bg;
    bool bold;
};

// The byte is cast so that it prints as hex digits, and std::dec resets the stream, which would
// otherwise stay in hex.
void PrintTo(const ColorCase &c, std::ostream *os) {
    *os << "colour byte 0x" << std::hex << int(c.color) << std::dec << " on a terminal with " << (c.sixteen ? "sixteen" : "eight")
        << " colours";
}

class TerminalColorsOf : public ::testing::TestWithParam<ColorCase> {};

// The high four bits give the background and the low four the foreground. Red and blue trade
// places on the way: 4 in the byte is red, which curses numbers 1. For 0x1f, background 1 becomes
// COLOR_BLUE and foreground 15 becomes COLOR_WHITE + 8, or plain COLOR_WHITE with bold on eight
// colours.
TEST_P(TerminalColorsOf, SplitTheByteIntoBackgroundAndForeground) {
    const ColorCase &c = GetParam();
    TerminalColors colors = terminal_colors(c.color, c.sixteen);
    EXPECT_EQ(colors.fg, c.fg) << c.what;
    EXPECT_EQ(colors.bg, c.bg) << c.what;
    EXPECT_EQ(colors.bold, c.bold) << c.what;
}

// Bold stands in for a bright foreground only. With eight colours, 0x90 therefore expects plain
// blue behind black and no bold: the background's brightness is dropped.
INSTANTIATE_TEST_SUITE_P(Cases, TerminalColorsOf, ::testing::Values(
    ColorCase{"grey on black", 0x07, true, COLOR_WHITE, COLOR_BLACK, false},
    ColorCase{"a wall: black on cyan", 0x30, true, COLOR_BLACK, COLOR_CYAN, false},
    ColorCase{"the snake: black on brown", 0x60, true, COLOR_BLACK, COLOR_YELLOW, false},
    ColorCase{"an apple: red on black", 0x04, true, COLOR_RED, COLOR_BLACK, false},
    ColorCase{"the status line: green on black", 0x02, true, COLOR_GREEN, COLOR_BLACK, false},
    ColorCase{"blue background, magenta text", 0x15, true, COLOR_MAGENTA, COLOR_BLUE, false},
    ColorCase{"bright white on blue with sixteen colours", 0x1f, true, COLOR_WHITE + 8, COLOR_BLUE, false},
    ColorCase{"bright white on blue with eight colours", 0x1f, false, COLOR_WHITE, COLOR_BLUE, true},
    ColorCase{"bright background with sixteen colours", 0x90, true, COLOR_BLACK, COLOR_BLUE + 8, false},
    ColorCase{"bright background with eight colours", 0x90, false, COLOR_BLACK, COLOR_BLUE, false},
    ColorCase{"white on white, all bits set", 0xff, true, COLOR_WHITE + 8, COLOR_WHITE + 8, false}),
    [](const auto &info) { return test::case_name(info.param.what); });

}  // namespace
}  // namespace d7e
