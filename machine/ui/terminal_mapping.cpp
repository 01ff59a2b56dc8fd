// Keys and colours of the terminal front end (see terminal_mapping.h).
#include "ui/terminal_mapping.h"

#include <curses.h>

#include <array>

namespace d7e {

namespace {

constexpr int kLeaveKey = 0x1d;   // Ctrl-]

// Console colour numbers 0..7 (black, blue, green, cyan, red, magenta,
// brown, grey) in the terminal's numbering; 8..15 are the bright forms of
// the same colours in both.
constexpr std::array<short, 8> kTerminalColor = {
    COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
    COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short terminal_color(int console_color, bool sixteen_colors) {
    short base = kTerminalColor[console_color & 7];
    return sixteen_colors && console_color >= 8 ? static_cast<short>(base + 8) : base;
}

}  // namespace

TerminalKey translate_key(int key) {
    using A = TerminalKey::Action;
    if (key == kLeaveKey) return {A::Leave, 0};
    // Enter as '\n' and Backspace as '\b', however the terminal sends them.
    if (key == '\r' || key == '\n' || key == KEY_ENTER) return {A::Type, '\n'};
    if (key == KEY_BACKSPACE || key == 127 || key == '\b') return {A::Type, '\b'};
    if (key == '\t' || key == 27) return {A::Type, static_cast<uint8_t>(key)};
    if (key >= 0x20 && key <= 0x7e) return {A::Type, static_cast<uint8_t>(key)};
    return {A::Ignore, 0};
}

TerminalColors terminal_colors(uint8_t color, bool sixteen_colors) {
    int fg = color & 15;
    int bg = color >> 4;
    return {terminal_color(fg, sixteen_colors), terminal_color(bg, sixteen_colors),
            !sixteen_colors && fg >= 8};
}

}  // namespace d7e
