// What the terminal front end makes of a key the terminal reports and
// how it shows a console colour byte, kept apart from the drawing so that
// both can be checked without a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace d7e {

struct TerminalKey {
    enum class Action {
        Ignore,   // not a key of the console (arrows, function keys, ...)
        Leave,    // the key that leaves the machine (Ctrl-]: the monitor, twice: leave)
        Type,     // code goes to the keyboard
    };
    Action action = Action::Ignore;
    uint8_t code = 0;
};

// key as the terminal library reports it (a byte or one of its key codes).
TerminalKey translate_key(int key);

// The terminal's colours for a console colour byte: background from the
// high four bits, foreground from the low four. With sixteen colours the
// bright ones are shown as such; with eight, a bright foreground is bold
// and a bright background loses its brightness.
struct TerminalColors {
    short fg = 0;
    short bg = 0;
    bool bold = false;
};
TerminalColors terminal_colors(uint8_t color, bool sixteen_colors);

// The console's line-drawing and block characters by what they look
// like, so that each way of showing the screen draws them with its own
// characters. None: printable ASCII is itself, anything else a '?'.
enum class Shape {
    None, Blank, VLine, HLine, ULCorner, URCorner, LLCorner, LRCorner,
    LTee, RTee, TTee, BTee, Plus, Block, Board, CheckerBoard, Bullet,
};
Shape shape_of(uint8_t ch);

// A console cell as UTF-8 text (box drawing characters for the shapes).
const char *utf8_glyph(uint8_t ch);

// The SGR parameters that show a console colour byte on a terminal that
// speaks them, e.g. "0;34;47"; "0" for the default light grey on black,
// so the person's own terminal colours show there.
std::string sgr_for(uint8_t color);

}  // namespace d7e
