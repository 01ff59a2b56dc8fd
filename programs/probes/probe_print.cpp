// probe_print: print must put every byte on the console. The console
// cannot be read back, but its cursor can: after each print of a text of
// known length, get_cursor must stand exactly where that many bytes lead,
// across line ends, wrapping at the right edge, scrolling at the bottom,
// in another colour and beyond any buffer size. A print that drops bytes,
// or the whole text, leaves the cursor short. The screen's size is found
// the way the shell finds it, by probing set_cursor.
//
// Texts that end exactly at the right edge are left out: whether the
// cursor then waits in the last column or stands on the next line is the
// console's own choice.
#include <report.h>
#include <string.h>
#include <syscall.h>

#include "probe_check.h"

const char *report_label = "probe_print:";

namespace {

const int kMaxRows = 1000, kMaxCols = 1000;
const int kDefaultColor = 0x07;
const int kOtherColor = 0x1e;
// Longer than the screen and than any buffer a kernel is likely to copy a
// text through at once; three widths of the widest screen probed fit in it.
const int kLongText = 5000;

int rows, cols;
char filler[kLongText];

// The first of 0, 1, ... that set_cursor refuses, along rows or columns.
int first_refused(bool along_rows) {
    int n = 0;
    while (n < (along_rows ? kMaxRows : kMaxCols) &&
           set_cursor(along_rows ? n : 0, along_rows ? 0 : n) == 0) {
        n++;
    }
    return n;
}

// Where the cursor must stand after n drawn bytes (no control bytes) from
// (row, col): the screen scrolls instead of moving below its last row.
void after_drawn(int row, int col, int n, int &to_row, int &to_col) {
    int cells = col + n;
    to_row = row + cells / cols;
    if (to_row > rows - 1) to_row = rows - 1;
    to_col = cells % cols;
}

struct print_case {
    const char *what;
    int row;          // where the text starts; -1: the last row
    int col;
    const char *text; // nullptr: filler, widths screen widths and extra bytes long
    int widths;
    int extra;
    int color;
    int to_row;       // a text's end; -1: the last row (filler ends are computed)
    int to_col;
};

const print_case cases[] = {
    {"three bytes", 2, 0, "abc", 0, 0, kDefaultColor, 2, 3},
    {"one byte", 2, 10, "x", 0, 0, kDefaultColor, 2, 11},
    {"a line end in the middle", 3, 4, "ab\ncde", 0, 0, kDefaultColor, 4, 3},
    {"two line ends", 3, 4, "a\n\nbcd", 0, 0, kDefaultColor, 5, 3},
    {"a text ending with its line end", 5, 7, "done\n", 0, 0, kDefaultColor, 6, 0},
    {"another colour", 6, 0, "colour", 0, 0, kOtherColor, 6, 6},
    {"a line end on the last row", -1, 0, "ab\ncd", 0, 0, kDefaultColor, -1, 2},
    {"a line end in another colour on the last row", -1, 3, "x\nyz", 0, 0, kOtherColor, -1, 2},
    {"a wrap at the right edge", 8, 0, nullptr, 1, 7, kDefaultColor, 0, 0},
    {"three screen widths", 8, 5, nullptr, 3, 2, kDefaultColor, 0, 0},
    {"wraps on the last row", -1, 3, nullptr, 2, 4, kDefaultColor, 0, 0},
    {"a text longer than the screen", 9, 0, nullptr, 0, kLongText, kDefaultColor, 0, 0},
};

void run_case(const print_case &c) {
    int row = c.row < 0 ? rows - 1 : c.row;
    const char *text = c.text ? c.text : filler;
    int len = c.text ? int(strlen(c.text)) : c.widths * cols + c.extra;
    if (!c.text && (c.col + len) % cols == 0) len--;   // not exactly at the right edge
    int to_row = c.to_row < 0 ? rows - 1 : c.to_row, to_col = c.to_col;
    if (!c.text) after_drawn(row, c.col, len, to_row, to_col);

    set_text_color(c.color);
    set_cursor(row, c.col);
    int result = print(len, text);
    int now_row = -1, now_col = -1;
    int got = get_cursor(&now_row, &now_col);
    set_text_color(kDefaultColor);
    probe_expect(result == 0, "%s: print(%d, ...) returned %d", c.what, len, result);
    probe_expect(got == 0, "%s: get_cursor returned %d", c.what, got);
    probe_expect(now_row == to_row && now_col == to_col,
                 "%s: print(%d, ...) at (%d, %d) left the cursor at (%d, %d), not (%d, %d)",
                 c.what, len, row, c.col, now_row, now_col, to_row, to_col);
}

}  // namespace

int main(int, char **) {
    probe_begin();
    rows = first_refused(true);
    cols = first_refused(false);
    if (!probe_expect(rows >= 10 && cols >= 20 && rows < kMaxRows && cols < kMaxCols,
                      "set_cursor finds a screen of %d rows and %d columns", rows, cols)) {
        probe_finish();
    }
    // Blanks, so that a transcript of the console stays readable.
    memset(filler, ' ', sizeof filler);

    // get_cursor itself first: it must report what set_cursor set.
    int row = -1, col = -1;
    set_cursor(rows - 1, cols - 1);
    get_cursor(&row, &col);
    probe_expect(row == rows - 1 && col == cols - 1,
                 "set_cursor(%d, %d) then get_cursor gives (%d, %d)", rows - 1, cols - 1, row, col);

    for (const auto &c : cases) run_case(c);

    // Leave the screen with the cursor on a fresh last line.
    set_cursor(rows - 1, 0);
    print(1, "\n");
    probe_finish();
}
