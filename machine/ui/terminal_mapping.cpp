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

Shape shape_of(uint8_t ch) {
    switch (ch) {
    case 0x00: return Shape::Blank;
    case 0xb3: case 0xba: return Shape::VLine;
    case 0xc4: case 0xcd: return Shape::HLine;
    case 0xda: case 0xc9: return Shape::ULCorner;
    case 0xbf: case 0xbb: return Shape::URCorner;
    case 0xc0: case 0xc8: return Shape::LLCorner;
    case 0xd9: case 0xbc: return Shape::LRCorner;
    case 0xc3: return Shape::LTee;
    case 0xb4: return Shape::RTee;
    case 0xc2: return Shape::TTee;
    case 0xc1: return Shape::BTee;
    case 0xc5: return Shape::Plus;
    case 0xdb: return Shape::Block;
    case 0xb0: return Shape::Board;
    case 0xb1: case 0xb2: return Shape::CheckerBoard;
    case 0xf9: case 0xfa: case 0xfe: return Shape::Bullet;
    default: return Shape::None;
    }
}

const char *utf8_glyph(uint8_t ch) {
    static char printable[128][2];   // each ASCII character and a zero
    switch (shape_of(ch)) {
    case Shape::Blank: return " ";
    case Shape::VLine: return "\u2502";
    case Shape::HLine: return "\u2500";
    case Shape::ULCorner: return "\u250c";
    case Shape::URCorner: return "\u2510";
    case Shape::LLCorner: return "\u2514";
    case Shape::LRCorner: return "\u2518";
    case Shape::LTee: return "\u251c";
    case Shape::RTee: return "\u2524";
    case Shape::TTee: return "\u252c";
    case Shape::BTee: return "\u2534";
    case Shape::Plus: return "\u253c";
    case Shape::Block: return "\u2588";
    case Shape::Board: return "\u2591";
    case Shape::CheckerBoard: return "\u2592";
    case Shape::Bullet: return "\u00b7";
    case Shape::None: break;
    }
    if (ch < 0x20 || ch > 0x7e) return "?";
    printable[ch][0] = char(ch);
    return printable[ch];
}

std::string sgr_for(uint8_t color) {
    if (color == 0x07) return "0";
    // Console colour numbers in the terminal's order (red and blue swap).
    static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int fg = color & 15, bg = color >> 4;
    std::string sgr = "0;" + std::to_string((fg >= 8 ? 90 : 30) + kAnsi[fg & 7]);
    if (bg != 0) sgr += ";" + std::to_string((bg >= 8 ? 100 : 40) + kAnsi[bg & 7]);
    return sgr;
}

TerminalColors terminal_colors(uint8_t color, bool sixteen_colors) {
    int fg = color & 15;
    int bg = color >> 4;
    return {terminal_color(fg, sixteen_colors), terminal_color(bg, sixteen_colors),
            !sixteen_colors && fg >= 8};
}

}  // namespace d7e
