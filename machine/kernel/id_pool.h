// Thread ids (a task's id is its first thread's): handed out in rising
// order from 1 and never negative. Past the largest they start again at
// 1, skipping every id still in use, so an id names one record for as long
// as that record lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace d7e {

class IdPool {
public:
    static constexpr int32_t kFirst = 1;
    static constexpr int32_t kLast = std::numeric_limits<int32_t>::max();

    explicit IdPool(int32_t next = kFirst) : next_(next) {}

    // The next id for which in_use(id) is false, trying at most `tries`
    // ids; 0 when every one tried was in use. With one more try than ids
    // in use, an id is always found.
    template <class InUse>
    int32_t take(InUse in_use, size_t tries) {
        for (size_t n = 0; n < tries; ++n) {
            int32_t id = next_;
            next_ = id == kLast ? kFirst : id + 1;
            if (!in_use(id)) return id;
        }
        return 0;
    }

private:
    int32_t next_;
};

}  // namespace d7e
