/*
 * Cuts each watch down to the part that lies on one page and answers from those parts.
 * write_watched_bytes copies the write-watched bytes beforehand, and hit compares memory with that
 * copy afterwards. The copy carries no addresses, so both calls need the same page and an
 * unchanged watch list between them.
 */
#include "cpu/watch_ranges.h"

#include <algorithm>

namespace d7e {
namespace {

// The sums are 64-bit because a range reaching the top of the address space ends at 0x100000000,
// which 32 bits would wrap to 0.
bool on_page(const Watch &w, uint32_t page) {
    return w.addr < uint64_t(page) + 0x1000 && uint64_t(w.addr) + w.length > page;
}

// The part of w on page, as [first, end).
std::pair<uint32_t, uint64_t> on_page_part(const Watch &w, uint32_t page) {
    return {std::max(w.addr, page), std::min(uint64_t(w.addr) + w.length, uint64_t(page) + 0x1000)};
}

}  // namespace

uint32_t WatchRanges::kinds_on(uint32_t page) const {
    uint32_t kinds = 0;
    for (const Watch &w : watches_)
        if (on_page(w, page)) kinds |= w.kinds;
    return kinds;
}

std::vector<uint8_t> WatchRanges::write_watched_bytes(uint32_t page, const Reader &read) const {
    std::vector<uint8_t> bytes;
    for (const Watch &w : watches_) {
        if (!(w.kinds & kWrite) || !on_page(w, page)) continue;
        auto [first, end] = on_page_part(w, page);
        const uint8_t *now = read(first, uint32_t(end - first));
        bytes.insert(bytes.end(), now, now + (end - first));
    }
    return bytes;
}

std::optional<std::pair<uint32_t, uint32_t>> WatchRanges::hit(uint32_t page, uint32_t access, uint32_t at,
                                                              uint32_t size, const std::vector<uint8_t> &before,
                                                              const Reader &read) const {
    size_t offset = 0;
    for (const Watch &w : watches_) {
        if (!on_page(w, page)) continue;
        auto [first, end] = on_page_part(w, page);
        if (w.kinds & access) {
            if (size == 0) return std::pair{first, access};
            // Any overlap counts: four bytes at 0x1002 touch a watch starting at 0x1004, and
            // 0x1004 is reported.
            if (at < end && uint64_t(at) + size > first) return std::pair{std::max(at, first), access};
        }
        if (!(w.kinds & kWrite)) continue;
        const uint8_t *now = read(first, uint32_t(end - first));
        for (uint32_t i = 0; i < end - first; ++i)
            if (now[i] != before[offset + i]) return std::pair{first + i, uint32_t(kWrite)};
        // Moves past write-watched parts only, since write_watched_bytes stored nothing for the
        // others.
        offset += end - first;
    }
    return std::nullopt;
}

}  // namespace d7e
