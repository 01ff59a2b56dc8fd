// The final screen for an ordinary terminal (see final_screen.h).
#include "ui/final_screen.h"

#include "ui/terminal_mapping.h"

namespace d7e {

namespace {

// The rows worth keeping: down to the last row with text on it, or the
// cursor's row if that is lower (a prompt waiting for input).
int rows_in_use(const Console &console) {
    int last = console.row();
    for (int r = Console::kRows - 1; r > last; --r) {
        for (int c = 0; c < Console::kCols; ++c) {
            const Cell &cell = console.cell(r, c);
            if ((cell.ch != ' ' && cell.ch != 0) || (cell.color >> 4) != 0) {
                last = r;
                break;
            }
        }
    }
    return last + 1;
}

bool blank(const Cell &cell) { return (cell.ch == ' ' || cell.ch == 0) && (cell.color >> 4) == 0; }

}  // namespace

std::string final_screen(const Console &console, bool colors, bool utf8) {
    std::string out;
    for (int r = 0; r < rows_in_use(console); ++r) {
        int end = Console::kCols;
        while (end > 0 && blank(console.cell(r, end - 1))) --end;
        int shown_color = Console::kDefaultColor;
        for (int c = 0; c < end; ++c) {
            const Cell &cell = console.cell(r, c);
            if (colors && cell.color != shown_color) {
                out += "\033[" + sgr_for(cell.color) + "m";
                shown_color = cell.color;
            }
            if (utf8)
                out += utf8_glyph(cell.ch);
            else
                out += shape_of(cell.ch) == Shape::Blank ? ' ' : Console::printable(cell.ch);
        }
        if (colors && shown_color != Console::kDefaultColor) out += "\033[0m";
        out += '\n';
    }
    return out;
}

}  // namespace d7e
