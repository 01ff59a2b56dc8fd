// Parsing of --keys texts into keys with due ticks, and their delivery.
#include "devices/key_schedule.h"

#include <cstdint>

namespace d7e {

namespace {

// Longest wait one {N} may ask for; far beyond any run, small enough that
// adding waits up can never overflow the tick counter.
constexpr uint64_t kMaxWait = 1'000'000'000'000ull;

// A right brace needs no escape, because outside a wait append() takes it as an ordinary key.
std::optional<uint8_t> escape_code(char c) {
    switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'b': return '\b';
    case 'e': return 27;
    case '\\': return '\\';
    case '{': return '{';
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<KeySchedule> KeySchedule::parse(std::string_view text, std::string &error) {
    KeySchedule schedule;
    if (!schedule.append(text, error)) return std::nullopt;
    return schedule;
}

bool KeySchedule::append(std::string_view text, std::string &error) {
    std::vector<Key> parsed;
    // Continues from the end of the earlier text, trailing wait included: after "a{5}", appending
    // "b" makes b due at tick 5.
    uint64_t due = last_due_;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            if (i + 1 == text.size()) {
                error = "--keys: '\\' at the end of the text";
                return false;
            }
            // The increment consumes the escaped character, so "\\{" never reaches the wait
            // branch; the check above ensures that it exists.
            auto code = escape_code(text[++i]);
            if (!code) {
                error = std::string("--keys: unknown escape '\\") + text[i] + "'";
                return false;
            }
            parsed.push_back({due, *code});
        } else if (c == '{') {
            size_t close = text.find('}', i + 1);
            if (close == std::string_view::npos) {
                error = "--keys: '{' without a closing '}' (write \\{ for the key itself)";
                return false;
            }
            std::string_view digits = text.substr(i + 1, close - i - 1);
            if (digits.empty()) {
                error = "--keys: empty wait '{}'";
                return false;
            }
            uint64_t wait = 0;
            for (char d : digits) {
                if (d < '0' || d > '9') {
                    error = "--keys: wait '{" + std::string(digits) + "}' is not a number of ticks";
                    return false;
                }
                wait = wait * 10 + static_cast<uint64_t>(d - '0');
                // Checked after every digit, so wait is at most kMaxWait before the next
                // multiplication by 10 and cannot overflow, however many digits follow.
                if (wait > kMaxWait) {
                    error = "--keys: wait '{" + std::string(digits) + "}' is too long";
                    return false;
                }
            }
            // Compared by subtraction because due + wait could itself wrap around.
            if (due > UINT64_MAX - wait) {
                error = "--keys: the waits add up to more ticks than the clock can count";
                return false;
            }
            // Waits accumulate: "a{10}b{5}c" makes the keys due at ticks 0, 10 and 15.
            due += wait;
            // Leaves i on the closing brace, which the loop's own increment then steps past.
            i = close;
        } else {
            parsed.push_back({due, static_cast<uint8_t>(c)});
        }
    }
    // Only a text that parsed completely changes the schedule.
    keys_.insert(keys_.end(), parsed.begin(), parsed.end());
    // Kept even when no key follows the last wait, so that the next append() counts from there.
    last_due_ = due;
    return true;
}

void KeySchedule::deliver(uint64_t now_tick, Keyboard &keyboard) {
    // Due ticks never decrease along keys_, so the scan can stop at the first key still in the
    // future. If the clock has jumped past several keys, they are all pushed in one call, in
    // order.
    while (next_ < keys_.size() && keys_[next_].due_tick <= now_tick) {
        keyboard.push(keys_[next_].code);
        // Delivered keys stay in keys_; only this index moves, so each is pushed once.
        ++next_;
    }
}

std::optional<uint64_t> KeySchedule::next_due() const {
    // Must come first, since next_ is past the end once all keys are delivered.
    if (done()) return std::nullopt;
    return keys_[next_].due_tick;
}

}  // namespace d7e
