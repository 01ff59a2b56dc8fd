// The console's screen model: control bytes, wrapping, scrolling, the
// cursor and colour refusals, and the text of the screen.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "case_name.h"
#include "devices/console.h"

namespace d7e {
namespace {

// The view carries its own length, so a NUL byte inside a std::string reaches the console like any
// other byte. A plain literal still stops at its first NUL.
void write(Console &console, std::string_view text) {
    console.write({reinterpret_cast<const uint8_t *>(text.data()), text.size()});
}

// Cuts the screen text at each newline and drops the newline itself. After the loop start is one
// past the last newline, so it equals the text size just when nothing follows that newline:
// "a\nb\n" moves start through 0, 2 and 4, its size. An unterminated tail is reported but left out
// of the result.
std::vector<std::string> lines(const Console &console) {
    std::vector<std::string> out;
    std::string text = console.text();
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "the screen text must end with a newline";
    return out;
}

std::string line_of(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// One input written to a fresh console, and the screen and cursor it must leave. The text in what
// also becomes the test's name, so it has to differ from row to row.
struct WriteCase {
    const char *what;
    std::string input;
    std::vector<std::string> top_lines;   // the first lines of the screen; the rest are blank
    int row, col;                         // cursor afterwards
};

// GoogleTest finds this through the namespace of WriteCase when it prints a parameter. Taking the
// last 4 bytes cannot underflow, because that branch has more than 16.
void PrintTo(const WriteCase &c, std::ostream *os) {
    // Long inputs are lines of one byte with their interesting part last.
    if (c.input.size() <= 16)
        *os << ::testing::PrintToString(c.input);
    else
        *os << c.input.size() << " bytes ending " << ::testing::PrintToString(c.input.substr(c.input.size() - 4));
    *os << " leaves the cursor at row " << c.row << ", column " << c.col;
}

class ConsoleWrite : public ::testing::TestWithParam<WriteCase> {};

// The row count is asserted before the rows are compared, since a short screen would otherwise
// skip rows unnoticed.
TEST_P(ConsoleWrite, DrawsAndMovesTheCursor) {
    const WriteCase &c = GetParam();
    Console console;
    write(console, c.input);
    std::vector<std::string> screen = lines(console);
    ASSERT_EQ(screen.size(), static_cast<size_t>(Console::kRows));
    for (size_t i = 0; i < screen.size(); ++i) {
        // Rows past top_lines are expected to be empty, so output that strays onto a lower row
        // fails the case too.
        std::string expected = i < c.top_lines.size() ? c.top_lines[i] : "";
        EXPECT_EQ(screen[i], expected) << c.what << ": row " << i;
    }
    EXPECT_EQ(console.row(), c.row) << c.what;
    EXPECT_EQ(console.col(), c.col) << c.what;
}

// The long lines pin down the delayed wrap. After 80 bytes the cursor still reports column 79, and
// the move to the next row waits for another printable byte: byte 81 lands at row 1, column 0 and
// leaves the cursor at 1, 1. A newline, carriage return or backspace that arrives first uses up
// the wait, so no empty line appears. From column 75 a tab fills up to the edge and leaves the
// same wait behind, which is why the y goes to row 1.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleWrite, ::testing::Values(
    WriteCase{"plain text stays on the first line", "Hello World!", {"Hello World!"}, 0, 12},
    WriteCase{"a newline starts the next line at column 0", "ab\ncd", {"ab", "cd"}, 1, 2},
    WriteCase{"a carriage return goes back to column 0 and text overwrites", "abcd\rxy", {"xycd"}, 0, 2},
    WriteCase{"a backspace at column 0 does nothing", "\bab", {"ab"}, 0, 2},
    WriteCase{"a backspace at column 0 of a later line stays on that line", "ab\n\bc", {"ab", "c"}, 1, 1},
    WriteCase{"a backspace erases the cell before the cursor", "abc\b", {"ab"}, 0, 2},
    WriteCase{"a backspace then a byte replaces the last one", "abc\bX", {"abX"}, 0, 3},
    WriteCase{"a tab fills to the next multiple of eight", "a\tb", {"a       b"}, 0, 9},
    WriteCase{"the 81st byte of a line wraps to the next line", line_of('x', 81),
              {line_of('x', 80), "x"}, 1, 1},
    WriteCase{"a full line keeps the cursor on its last cell", line_of('x', 80), {line_of('x', 80)}, 0, 79},
    WriteCase{"a full line and a newline leave no empty line", line_of('x', 80) + "\ny",
              {line_of('x', 80), "y"}, 1, 1},
    WriteCase{"a full line and a carriage return stay on the line", line_of('x', 80) + "\rY",
              {"Y" + line_of('x', 79)}, 0, 1},
    WriteCase{"a backspace after a full line erases its last cell", line_of('x', 80) + "\b",
              {line_of('x', 79)}, 0, 79},
    WriteCase{"a tab near the end of a line stops at the last column", line_of('x', 75) + "\ty",
              {line_of('x', 75), "y"}, 1, 1}),
    [](const auto &info) { return test::case_name(info.param.what); });

TEST(ConsoleScroll, WritingPastTheLastRowScrollsUpOneLine) {
    Console console;
    for (int i = 0; i < Console::kRows; ++i) write(console, "line " + std::to_string(i) + "\n");
    std::vector<std::string> screen = lines(console);
    EXPECT_EQ(screen.front(), "line 1") << "line 0 must have scrolled off the top";
    EXPECT_EQ(screen[Console::kRows - 2], "line 24");
    EXPECT_EQ(screen.back(), "") << "the new bottom line must be blank";
    EXPECT_EQ(console.row(), Console::kRows - 1);
    EXPECT_EQ(console.col(), 0);
}

// The first 80 bytes fill the bottom row; byte 81 pushes that full row up by one and starts the
// new bottom row.
TEST(ConsoleScroll, WrappingOnTheLastRowScrolls) {
    Console console;
    ASSERT_TRUE(console.set_cursor(Console::kRows - 1, 0));
    write(console, line_of('z', 81));
    std::vector<std::string> screen = lines(console);
    EXPECT_EQ(screen[Console::kRows - 2], line_of('z', 80));
    EXPECT_EQ(screen.back(), "z");
}

// The counterpart of the test above: with 80 bytes the wrap is still pending, so the text on row 0
// must survive.
TEST(ConsoleScroll, FillingTheBottomRightCellDoesNotScroll) {
    Console console;
    write(console, "top");
    ASSERT_TRUE(console.set_cursor(Console::kRows - 1, 0));
    write(console, line_of('b', 80));
    std::vector<std::string> screen = lines(console);
    EXPECT_EQ(screen.front(), "top");
    EXPECT_EQ(screen.back(), line_of('b', 80));
}

// Cells are read one by one because the screen text carries no colour. The row scrolled in must
// take 0x30, the colour in force at the newline.
TEST(ConsoleScroll, TheNewLineIsBlankInTheCurrentColour) {
    Console console;
    ASSERT_TRUE(console.set_cursor(Console::kRows - 1, 0));
    ASSERT_TRUE(console.set_color(0x30));
    write(console, "\n");
    for (int c = 0; c < Console::kCols; ++c) {
        EXPECT_EQ(console.cell(Console::kRows - 1, c).ch, ' ');
        EXPECT_EQ(console.cell(Console::kRows - 1, c).color, 0x30) << "column " << c;
    }
}

// A colour change must not repaint what is already drawn, so the first cell is checked after two
// later changes.
TEST(ConsoleColor, BytesAreDrawnInTheColourSetBeforeThem) {
    Console console;
    EXPECT_EQ(console.color(), Console::kDefaultColor);
    write(console, "a");
    ASSERT_TRUE(console.set_color(0x60));
    write(console, "b");
    ASSERT_TRUE(console.set_color(0x04));
    write(console, "@");
    EXPECT_EQ(console.cell(0, 0).color, Console::kDefaultColor);
    EXPECT_EQ(console.cell(0, 1).color, 0x60);
    EXPECT_EQ(console.cell(0, 2).ch, '@');
    EXPECT_EQ(console.cell(0, 2).color, 0x04);
}

// The colour is an int rather than a byte so that the table can hold values outside 0 to 255.
struct ColorCase {
    int color;
    bool accepted;
};

void PrintTo(const ColorCase &c, std::ostream *os) {
    *os << "set_color(" << c.color << ") is " << (c.accepted ? "accepted" : "refused");
}

class ConsoleSetColor : public ::testing::TestWithParam<ColorCase> {};

// Sets 0x12 first, a value that is in none of the cases, so an accepted colour shows as a change
// and a refused one as 0x12 left in place.
TEST_P(ConsoleSetColor, AcceptsOnlyBytes) {
    Console console;
    ASSERT_TRUE(console.set_color(0x12));
    EXPECT_EQ(console.set_color(GetParam().color), GetParam().accepted) << GetParam().color;
    EXPECT_EQ(console.color(), GetParam().accepted ? GetParam().color : 0x12)
        << "a refused colour must leave the colour as it was";
}

// Both ends of the byte range, their neighbours outside it, and both ends of int. 256 would turn
// into 0 if it were narrowed to a byte before the check.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleSetColor, ::testing::Values(
    ColorCase{0, true}, ColorCase{255, true}, ColorCase{0x30, true},
    ColorCase{-1, false}, ColorCase{256, false}, ColorCase{0x7fffffff, false},
    ColorCase{-0x7fffffff - 1, false}),
    [](const auto &info) {
        return test::case_name((info.param.accepted ? "accepts " : "refuses ") + std::to_string(info.param.color));
    });

struct CursorCase {
    int row, col;
    bool accepted;
};

void PrintTo(const CursorCase &c, std::ostream *os) {
    *os << "set_cursor(" << c.row << ", " << c.col << ") is " << (c.accepted ? "accepted" : "refused");
}

class ConsoleSetCursor : public ::testing::TestWithParam<CursorCase> {};

// Starts from 3, 4 so that a refused move can be seen to leave both coordinates alone. With 0, 80
// the row is valid by itself, and a half-applied move would show as row 0.
TEST_P(ConsoleSetCursor, AcceptsOnlyPositionsOnTheScreen) {
    const CursorCase &c = GetParam();
    Console console;
    ASSERT_TRUE(console.set_cursor(3, 4));
    EXPECT_EQ(console.set_cursor(c.row, c.col), c.accepted) << c.row << "," << c.col;
    EXPECT_EQ(console.row(), c.accepted ? c.row : 3);
    EXPECT_EQ(console.col(), c.accepted ? c.col : 4);
}

// Row and column need checks of their own: 0, 80 would be cell 80 in a flat screen, which exists
// as the start of row 1. Likewise row 1 << 30 times 80 columns wraps to 0 in 32 bits, so a check
// of the product would let it through.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleSetCursor, ::testing::Values(
    CursorCase{0, 0, true}, CursorCase{24, 79, true}, CursorCase{24, 0, true}, CursorCase{0, 79, true},
    CursorCase{25, 0, false}, CursorCase{0, 80, false}, CursorCase{-1, 0, false},
    CursorCase{0, -1, false}, CursorCase{25, 80, false}, CursorCase{1 << 30, 0, false}),
    [](const auto &info) {
        return test::case_name({info.param.accepted ? "accepts" : "refuses", std::to_string(info.param.row),
                                std::to_string(info.param.col)});
    });

// The cursor is set to the very position it already reports, so the sole thing that can change is
// the pending wrap. The y must then replace the last x.
TEST(ConsoleCursor, SetCursorCancelsAPendingWrap) {
    Console console;
    write(console, line_of('x', 80));
    ASSERT_TRUE(console.set_cursor(0, 79));
    write(console, "y");
    EXPECT_EQ(lines(console)[0], line_of('x', 79) + "y");
    EXPECT_EQ(lines(console)[1], "") << "writing at the cursor set on the last column must not wrap first";
}

// The length 7 is given because the literal holds a NUL, at which a plain conversion would stop.
// The NUL shows as a space, 0x01 and 0xff as question marks, and the two trailing spaces are
// trimmed.
TEST(ConsoleText, IsTwentyFiveTrimmedLinesWithUnprintableBytesShown) {
    Console console;
    write(console, std::string("a\0b\x01\xff  ", 7));
    std::vector<std::string> screen = lines(console);
    ASSERT_EQ(screen.size(), static_cast<size_t>(Console::kRows));
    EXPECT_EQ(screen[0], "a b??");
}

// Expects one call per write that has bytes, with the whole run including its newline, and no call
// for the empty write. The newline puts "there" on row 1, so the h in the corner holds for both
// calls.
TEST(ConsoleObserver, SeesEveryRunAfterTheScreenChanged) {
    Console console;
    std::vector<std::string> seen;
    console.set_observer([&](std::span<const uint8_t> bytes) {
        seen.emplace_back(bytes.begin(), bytes.end());
        EXPECT_EQ(console.cell(0, 0).ch, 'h') << "the screen must already show the run";
    });
    write(console, "hi\n");
    write(console, "");
    write(console, "there");
    EXPECT_EQ(seen, (std::vector<std::string>{"hi\n", "there"}));
}

}  // namespace
}  // namespace d7e
