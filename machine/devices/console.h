// The text console: an 80x25 screen of character and colour cells with a
// cursor and a current colour byte (background in the high four bits,
// foreground in the low four). Knows nothing of tasks or terminals; the
// front ends observe it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace d7e {

struct Cell {
    uint8_t ch = ' ';
    uint8_t color = 0x07;   // light grey on black
};

class Console {
public:
    static constexpr int kRows = 25;
    static constexpr int kCols = 80;
    static constexpr uint8_t kDefaultColor = 0x07;
    static constexpr int kTabWidth = 8;

    Console();

    // Writes bytes at the cursor: '\n' goes to the start of the next line,
    // '\r' to the start of this line, '\b' one cell back (erasing it) unless
    // at column 0, '\t' fills blanks up to the next multiple of 8; other
    // bytes are drawn in the current colour. A byte drawn in the last column
    // leaves the cursor there with a wrap pending: the next drawn byte goes
    // to the start of the next line, while '\n', '\r', '\b' or set_cursor
    // cancel the wrap. Moving past the last row scrolls the screen up one
    // line; the new bottom line is blank in the current colour.
    void write(std::span<const uint8_t> bytes);

    // false, and nothing changes, when the position is off the screen.
    bool set_cursor(int row, int col);
    int row() const { return row_; }
    int col() const { return col_; }

    // false, and nothing changes, when color is not a byte (0..255).
    bool set_color(int color);
    uint8_t color() const { return color_; }

    const Cell &cell(int row, int col) const { return cells_[row * kCols + col]; }

    // The screen as kRows lines of text, each with trailing blanks removed,
    // every line ended by '\n'. Zero bytes show as blanks, other bytes that
    // are not printable ASCII as '?'.
    std::string text() const;
    static char printable(uint8_t ch);

    // Called with every byte run written, after the screen changed: the
    // headless front end copies it to standard output, the terminal one
    // schedules a redraw.
    using Observer = std::function<void(std::span<const uint8_t>)>;
    void set_observer(Observer observer) { observer_ = std::move(observer); }

private:
    void put(uint8_t ch);
    void newline();
    void scroll();

    std::vector<Cell> cells_;
    int row_ = 0;
    int col_ = 0;
    bool wrap_pending_ = false;
    uint8_t color_ = kDefaultColor;
    Observer observer_;
};

}  // namespace d7e
