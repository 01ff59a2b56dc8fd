// What the terminal front end makes of a key the terminal reports and
// how it shows a console colour byte, kept apart from the drawing so that
// both can be checked without a terminal.
#pragma once

#include <cstdint>

namespace d7e {

struct TerminalKey {
    enum class Action {
        Ignore,   // not a key of the console (arrows, function keys, ...)
        Leave,    // the key that leaves the machine (Ctrl-])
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

}  // namespace d7e
