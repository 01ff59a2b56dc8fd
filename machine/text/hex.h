// A number in hexadecimal, as every diagnostic and trace of the machine
// shows one.
#pragma once

#include <cstdint>
#include <string>

namespace d7e {

// "0x1000123": lower-case digits, no leading zeros.
std::string hex(uint32_t value);

}  // namespace d7e
