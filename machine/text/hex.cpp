// Hexadecimal numbers for diagnostics and traces.
#include "text/hex.h"

#include <cstdio>

namespace d7e {

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace d7e
