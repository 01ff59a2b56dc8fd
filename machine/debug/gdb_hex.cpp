/*
 * Converts bytes and numbers to hexadecimal text and back. Ranges and thread ids are both parsed
 * through parse_hex, so its digit limit holds for them too. Failure comes back as nullopt or
 * false, apart from any valid value.
 */
#include "debug/gdb_hex.h"

#include <cstdio>

#include "debug/gdb_connection.h"

namespace d7e {

std::string hex_text(const std::string &s) {
    return hex_bytes({reinterpret_cast<const uint8_t *>(s.data()), s.size()});
}

std::string hex_number(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// Empty text gives an empty vector, not nullopt.
std::optional<std::vector<uint8_t>> unhex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (char c : text.substr(i, 2)) {
            int d = hex_digit(c);
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        out.push_back(uint8_t(v));
    }
    return out;
}

std::optional<uint32_t> parse_hex(std::string_view text) {
    // Eight digits fill 32 bits, so v cannot overflow; leading zeros count towards the limit.
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + uint32_t(d);
    }
    return v;
}

bool parse_range(std::string_view args, uint32_t &addr, uint32_t &length, std::string_view &tail) {
    size_t comma = args.find(',');
    if (comma == std::string_view::npos) return false;
    // In "1000,4:ab" the comma is at 4 and the colon at 6, leaving "4" as the length and "ab" as
    // the tail.
    size_t end = args.find_first_of(":", comma);
    auto a = parse_hex(args.substr(0, comma));
    auto l = parse_hex(args.substr(comma + 1, end == std::string_view::npos ? end : end - comma - 1));
    if (!a || !l) return false;
    addr = *a;
    length = *l;
    tail = end == std::string_view::npos ? std::string_view() : args.substr(end + 1);
    return true;
}

std::optional<int> parse_tid(std::string_view text) {
    // Tested first because parse_hex refuses a minus sign.
    if (text == "-1") return -1;
    auto v = parse_hex(text);
    if (!v) return std::nullopt;
    return int(*v);
}

}  // namespace d7e
