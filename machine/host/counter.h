// A count that cannot wrap: it stops at its largest value, so a count of
// failures can only ever grow and never comes back to zero.
#pragma once

#include <cstdint>
#include <limits>

namespace d7e {

class Counter {
public:
    void add(uint64_t n = 1) { value_ = n > kMax - value_ ? kMax : value_ + n; }
    uint64_t value() const { return value_; }
    bool saturated() const { return value_ == kMax; }
    explicit operator bool() const { return value_ != 0; }

private:
    static constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t value_ = 0;
};

}  // namespace d7e
