// A debugger's watchpoints as the processor sees them, a page at a time:
// which accesses to a page are watched, and whether an instruction that
// ran alone touched a watched range as its watch asks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "cpu/cpu_types.h"

namespace d7e {

class WatchRanges {
public:
    // The bytes of [at, at + size) of the attached space as they are now.
    using Reader = std::function<const uint8_t *(uint32_t at, uint32_t size)>;

    const std::vector<Watch> &list() const { return watches_; }
    void set(const std::vector<Watch> &watches) { watches_ = watches; }
    bool empty() const { return watches_.empty(); }

    // The kinds of access watched somewhere on page.
    uint32_t kinds_on(uint32_t page) const;

    // The bytes of the write-watched ranges on page, one after another.
    std::vector<uint8_t> write_watched_bytes(uint32_t page, const Reader &read) const;

    // Whether an instruction that made an access (kRead or kWrite) of size
    // bytes at at, its first to page, touched a watched range as its watch
    // asks: the watched byte and the access, read or write. A write-watched
    // byte whose value changed (from before, write_watched_bytes' answer)
    // counts as written, whichever access came first. Size 0: the exact
    // address is not known, and a watch of that kind on the page counts as
    // touched.
    std::optional<std::pair<uint32_t, uint32_t>> hit(uint32_t page, uint32_t access, uint32_t at, uint32_t size,
                                                     const std::vector<uint8_t> &before, const Reader &read) const;

private:
    std::vector<Watch> watches_;
};

}  // namespace d7e
