// Keystrokes given on the command line (--keys), with pauses between them,
// delivered to the keyboard as the machine's clock reaches them.
//
// Text syntax: every character is a key, except
//   \n \r \t \b \e \\ \{    newline, carriage return, tab, backspace,
//                           escape, backslash, left brace
//   {N}                     wait N ticks before the next key
// Keys before the first wait are due at tick 0; a wait counts from the
// tick at which the key before it was due.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/keyboard.h"

namespace d7e {

class KeySchedule {
public:
    struct Key {
        uint64_t due_tick;
        uint8_t code;
    };

    // nullopt and a message in error for malformed text.
    static std::optional<KeySchedule> parse(std::string_view text, std::string &error);

    // Appends another --keys text after what is already scheduled.
    bool append(std::string_view text, std::string &error);

    // Pushes every key due at or before now into the keyboard.
    void deliver(uint64_t now_tick, Keyboard &keyboard);

    // The tick at which the next undelivered key is due; nullopt when all
    // keys have been delivered.
    std::optional<uint64_t> next_due() const;
    bool done() const { return next_ >= keys_.size(); }

private:
    std::vector<Key> keys_;
    size_t next_ = 0;
    uint64_t last_due_ = 0;
};

}  // namespace d7e
