// The table of shared read-only frames.
#include "memory/shared_pages.h"

#include <algorithm>
#include <cstring>

namespace d7e {

SharedPages::~SharedPages() {
    for (auto &[k, list] : pages_)
        for (const Known &p : list) memory_.unref(p.frame);
}

// The page address and a few words spread over the page tell most pages
// apart; a full comparison decides.
uint64_t SharedPages::key(uint32_t page, const uint8_t *bytes) {
    uint64_t h = page;
    for (uint32_t at = 0; at < PhysicalMemory::kFrameSize; at += 512) {
        uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        h = (h ^ word) * 0x100000001b3ull;
    }
    return h;
}

Frame SharedPages::share(uint32_t page, Frame f) {
    const uint8_t *bytes = memory_.host(f);
    std::vector<Known> &list = pages_[key(page, bytes)];
    for (Known &p : list) {
        if (p.frame == f) return f;
        if (std::memcmp(memory_.host(p.frame), bytes, PhysicalMemory::kFrameSize) == 0) {
            p.age = ++clock_;
            memory_.ref(p.frame);
            memory_.unref(f);
            return p.frame;
        }
    }
    memory_.ref(f);
    list.push_back({f, ++clock_});
    ++known_;
    return f;
}

size_t SharedPages::idle() const {
    size_t n = 0;
    for (const auto &[k, list] : pages_)
        for (const Known &p : list) n += memory_.refs(p.frame) == 1;
    return n;
}

void SharedPages::trim() {
    // Nothing to look at while the table itself is within the limit.
    if (known_ <= keep_) return;
    std::vector<std::pair<uint64_t, uint64_t>> idle;  // age, key
    for (const auto &[k, list] : pages_)
        for (const Known &p : list)
            if (memory_.refs(p.frame) == 1) idle.push_back({p.age, k});
    if (idle.size() <= keep_) return;
    std::sort(idle.begin(), idle.end());
    for (size_t i = 0; i + keep_ < idle.size(); ++i) {
        auto it = pages_.find(idle[i].second);
        std::vector<Known> &list = it->second;
        for (size_t j = 0; j < list.size(); ++j) {
            if (list[j].age != idle[i].first) continue;
            memory_.unref(list[j].frame);
            list.erase(list.begin() + long(j));
            --known_;
            break;
        }
        if (list.empty()) pages_.erase(it);
    }
}

}  // namespace d7e
