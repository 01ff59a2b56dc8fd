// Escaping guest text into one line.
#include "host/line_escape.h"

namespace d7e {

// Copies text byte by byte, replacing control bytes other than tab with visible escapes, so 0x1b
// becomes the four characters \x1b. Bytes are read as unsigned, so 0x80 and up pass unchanged.
std::string escape_line(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace d7e
