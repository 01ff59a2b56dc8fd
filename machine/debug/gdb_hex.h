// The hexadecimal of gdb's packets: bytes and numbers written as gdb reads
// them, and the numbers, ranges and thread ids gdb writes parsed, with
// anything malformed an empty result rather than a guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/hex.h"

namespace d7e {

std::string hex_text(const std::string &s);
std::string hex_number(uint32_t v);
std::optional<std::vector<uint8_t>> unhex(std::string_view text);

// A hexadecimal number that fits 32 bits, all of text.
std::optional<uint32_t> parse_hex(std::string_view text);

// "addr,length" with an optional tail after the length (':' and data).
bool parse_range(std::string_view args, uint32_t &addr, uint32_t &length, std::string_view &tail);

// A thread id as gdb writes it: hexadecimal, 0 for any, -1 for all.
std::optional<int> parse_tid(std::string_view text);

}  // namespace d7e
