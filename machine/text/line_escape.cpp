// Escaping guest text into one line, and into XML.
#include "text/line_escape.h"

namespace d7e {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex_escape(std::string &out, unsigned char c) {
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
}

}  // namespace

std::string escape_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Taken as unsigned: where char is signed, a UTF-8 byte such as 0xc3 would be negative, pass
    // the c < 0x20 test and be escaped.
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            // The escape byte 0x1b, which starts terminal sequences, becomes the four characters
            // \x1b.
            append_hex_escape(out, c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string xml_escaped(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Tab and newline are below 0x20 too, so unlike in escape_line they become \x09 and
            // \x0a here; DEL becomes \x7f.
            if (c < 0x20 || c >= 0x7f)
                append_hex_escape(out, c);
            else
                out.push_back(char(c));
        }
    }
    return out;
}

}  // namespace d7e
