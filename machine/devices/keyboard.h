// The keyboard: a queue of typed key codes, filled by a front end or by
// the key schedule, emptied by getchar and readline.
#pragma once

#include <cstdint>
#include <deque>

namespace d7e {

class Keyboard {
public:
    void push(uint8_t key) { keys_.push_back(key); }
    bool has_key() const { return !keys_.empty(); }
    uint8_t take() {
        uint8_t key = keys_.front();
        keys_.pop_front();
        return key;
    }
    size_t pending() const { return keys_.size(); }

private:
    std::deque<uint8_t> keys_;
};

}  // namespace d7e
