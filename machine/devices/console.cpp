// The text console's screen model: cells, cursor, colour and scrolling.
// Drawing on a real terminal lives in ui/, not here.
#include "devices/console.h"

namespace d7e {

Console::Console() : cells_(kRows * kCols) {}

void Console::write(std::span<const uint8_t> bytes) {
    for (uint8_t ch : bytes) put(ch);
    if (observer_ && !bytes.empty()) observer_(bytes);
}

void Console::put(uint8_t ch) {
    switch (ch) {
    case '\n':
        newline();
        return;
    case '\r':
        col_ = 0;
        wrap_pending_ = false;
        return;
    case '\b':
        // With a wrap pending the cursor stands just past the last column,
        // so the cell to erase is the one under it.
        if (wrap_pending_) {
            wrap_pending_ = false;
        } else if (col_ == 0) {
            return;
        } else {
            --col_;
        }
        cells_[row_ * kCols + col_] = Cell{' ', color_};
        return;
    case '\t': {
        if (wrap_pending_) newline();
        int stop = (col_ / kTabWidth + 1) * kTabWidth;
        for (; col_ < stop && col_ < kCols; ++col_) cells_[row_ * kCols + col_] = Cell{' ', color_};
        if (col_ == kCols) {
            col_ = kCols - 1;
            wrap_pending_ = true;
        }
        return;
    }
    default:
        break;
    }
    if (wrap_pending_) newline();
    cells_[row_ * kCols + col_] = Cell{ch, color_};
    if (col_ + 1 < kCols) {
        ++col_;
    } else {
        // The cursor stays on the last cell until something else is
        // written, so filling the bottom-right cell does not scroll and a
        // full line followed by '\n' does not leave an empty line.
        wrap_pending_ = true;
    }
}

void Console::newline() {
    col_ = 0;
    wrap_pending_ = false;
    if (row_ + 1 < kRows) {
        ++row_;
    } else {
        scroll();
    }
}

void Console::scroll() {
    std::copy(cells_.begin() + kCols, cells_.end(), cells_.begin());
    std::fill(cells_.end() - kCols, cells_.end(), Cell{' ', color_});
}

bool Console::set_cursor(int row, int col) {
    if (row < 0 || row >= kRows || col < 0 || col >= kCols) return false;
    row_ = row;
    col_ = col;
    wrap_pending_ = false;
    return true;
}

bool Console::set_color(int color) {
    if (color < 0 || color > 255) return false;
    color_ = static_cast<uint8_t>(color);
    return true;
}

std::string Console::text() const {
    std::string out;
    out.reserve(kRows * (kCols + 1));
    for (int r = 0; r < kRows; ++r) {
        std::string line;
        for (int c = 0; c < kCols; ++c) line.push_back(printable(cell(r, c).ch));
        line.erase(line.find_last_not_of(' ') + 1);
        out += line;
        out.push_back('\n');
    }
    return out;
}

char Console::printable(uint8_t ch) {
    if (ch == 0) return ' ';
    if (ch < 0x20 || ch > 0x7e) return '?';
    return static_cast<char>(ch);
}

}  // namespace d7e
