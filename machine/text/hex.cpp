// Hexadecimal numbers for diagnostics and traces.
#include "text/hex.h"

#include <cstdio>

namespace d7e {

std::string hex(uint32_t value) {
    // The longest result, 0xffffffff, takes ten characters and a terminating null, so nothing is
    // cut off.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string hex_bytes(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High half first: 0xa5 gives 'a' from 10, then '5'.
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

}  // namespace d7e
