// Making control bytes visible (see terminal_text.h).
#include "ui/terminal_text.h"

namespace d7e {

namespace {

void append_caret(std::string &out, unsigned char c) {
    if (c == 0x7f) {
        out += "^?";
    } else if (c < 0x20) {
        out += '^';
        // Adding 0x40 maps 0x00..0x1f onto '@'..'_', so ESC (0x1b) becomes '['.
        out += char(c + 0x40);
    } else {
        out += char(c);
    }
}

void append_visible(std::string &out, unsigned char c) {
    if (c >= 0x80) {
        out += "M-";
        // With the high bit cleared, append_caret only sees seven-bit values: 0x9b becomes 0x1b,
        // giving "M-^[".
        c &= 0x7f;
    }
    append_caret(out, c);
}

bool moves_cursor(unsigned char c) { return c == '\n' || c == '\r' || c == '\t' || c == '\b'; }
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string shown_on_terminal(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Taking each byte as unsigned char keeps 0x80 and up from turning negative where char is
    // signed, which would break the range tests.
    for (unsigned char c : bytes) {
        if (moves_cursor(c) || (!is_control(c) && c < 0x80))
            out += char(c);
        else
            append_visible(out, c);
    }
    return out;
}

std::string diagnostic_text(std::string_view line, bool terminal) {
    std::string out;
    out.reserve(line.size());
    for (unsigned char c : line) {
        // Tab is the one control byte let through; newline comes out as "^J", even when terminal
        // is false.
        if (c == '\t' || (!is_control(c) && (c < 0x80 || !terminal)))
            out += char(c);
        else
            append_visible(out, c);
    }
    return out;
}

}  // namespace d7e
