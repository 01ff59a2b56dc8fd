// A number in hexadecimal, as every diagnostic and trace of the machine
// shows one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace d7e {

// "0x1000123": lower-case digits, no leading zeros.
std::string hex(uint32_t value);

// "00ff10": two lower-case digits a byte, in order (digests, gdb's packets).
std::string hex_bytes(std::span<const uint8_t> bytes);

}  // namespace d7e
