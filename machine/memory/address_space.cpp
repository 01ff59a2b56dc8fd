// Regions, host backing and engine mappings of one task's address space.
#include "memory/address_space.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

namespace d7e {
namespace {

constexpr uint32_t kPage = D7E_PAGE_SIZE;

bool page_aligned(uint64_t v) { return v % kPage == 0; }

bool all_zero(const uint8_t *page) {
    static const uint8_t zeroes[kPage] = {};
    return std::memcmp(page, zeroes, kPage) == 0;
}

// Copies size bytes (whole pages) into fresh zero pages, leaving out the
// pages that hold only zeroes, so they stay untouched in the copy and cost
// it no host memory (in the long suite 45% of the pages a fork copies).
void copy_nonzero_pages(uint8_t *to, const uint8_t *from, uint32_t size) {
    for (uint32_t at = 0; at < size; at += kPage)
        if (!all_zero(from + at)) std::memcpy(to + at, from + at, kPage);
}

}  // namespace

AddressSpace::AddressSpace(FramePool &frames, Cpu &cpu)
    : pool_(frames), cpu_(cpu), base_(cpu.memory()) {
    cpu_.attach(*this);
}

AddressSpace::~AddressSpace() {
    std::vector<CodeRange> code;
    for (const auto &[start, r] : regions_)
        if (r.perms & kExec) code.push_back({start, r.size, r.perms});
    cpu_.detach(code);
    pool_.give(frames_used_);
}

const Region *AddressSpace::region_at(uint32_t addr) const {
    auto it = regions_.upper_bound(addr);
    if (it == regions_.begin()) return nullptr;
    --it;
    const Region &r = it->second;
    return addr - r.start < r.size ? &r : nullptr;
}

bool AddressSpace::range_is_free(uint32_t start, uint32_t size) const {
    uint64_t end = uint64_t(start) + size;
    auto it = regions_.lower_bound(start);
    if (it != regions_.end() && it->first < end) return false;
    if (it != regions_.begin()) {
        --it;
        if (uint64_t(it->second.start) + it->second.size > start) return false;
    }
    return true;
}

bool AddressSpace::accessible(uint32_t addr, uint64_t size, uint32_t perms) const {
    uint64_t at = addr, end = uint64_t(addr) + size;
    if (size == 0) return true;
    while (at < end) {
        const Region *r = at < kTop ? region_at(uint32_t(at)) : nullptr;
        if (!r || (r->perms & perms) != perms) return false;
        at = uint64_t(r->start) + r->size;
    }
    return true;
}

bool AddressSpace::map(uint32_t start, uint32_t size, uint32_t perms, RegionKind kind) {
    uint64_t end = uint64_t(start) + size;
    if (size == 0 || !page_aligned(start) || !page_aligned(size) || start < kBase || end > kTop)
        return false;
    if (!range_is_free(start, size)) return false;
    uint64_t pages = size / kPage;
    if (!pool_.take(pages)) return false;
    void *p = mmap(host(start), size, PROT_READ | PROT_WRITE,
                   MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        pool_.give(pages);
        return false;
    }
    frames_used_ += pages;
    regions_[start] = Region{start, size, perms, kind};
    return true;
}

bool AddressSpace::remove_grant(uint32_t start) {
    auto it = regions_.find(start);
    if (it == regions_.end() || it->second.kind != RegionKind::Grant) return false;
    uint32_t size = it->second.size;
    regions_.erase(it);
    cpu_.forget(start, size);
    // Fresh PROT_NONE pages drop the contents and the host memory at once.
    mmap(host(start), size, PROT_NONE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
         -1, 0);
    frames_used_ -= size / kPage;
    pool_.give(size / kPage);
    return true;
}

bool AddressSpace::copy_from(const AddressSpace &other) {
    if (!pool_.take(other.frames_used_)) return false;
    frames_used_ = other.frames_used_;
    for (const auto &[start, r] : other.regions_) {
        if (mmap(host(start), r.size, PROT_READ | PROT_WRITE,
                 MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) == MAP_FAILED)
            return false;
        copy_nonzero_pages(host(start), other.host(start), r.size);
    }
    regions_ = other.regions_;
    if (other.shown_size_) show_below_user_range(other.shown_start_, other.shown_size_);
    return true;
}

bool AddressSpace::show_below_user_range(uint32_t start, uint32_t size) {
    if (uint64_t(start) + size > kBase) return false;
    shown_start_ = start;
    shown_size_ = size;
    cpu_.forget(start, size);
    return true;
}

uint32_t AddressSpace::page_perms(uint32_t addr) const {
    if (addr - shown_start_ < shown_size_) return kRead;
    const Region *r = addr >= kBase && addr < kTop ? region_at(addr) : nullptr;
    return r ? r->perms : 0;
}

void AddressSpace::wrote(uint32_t addr, size_t size) {
    uint64_t end = uint64_t(addr) + size;
    for (uint64_t at = addr; at < end;) {
        const Region *r = region_at(uint32_t(at));
        if (!r) return;
        if (r->perms & kExec) {
            cpu_.forget(addr, uint32_t(size));
            return;
        }
        at = uint64_t(r->start) + r->size;
    }
}

void AddressSpace::poke(uint32_t addr, std::span<const uint8_t> bytes) {
    if (!bytes.empty() && accessible(addr, bytes.size(), 0)) {
        std::memcpy(host(addr), bytes.data(), bytes.size());
        wrote(addr, bytes.size());
    }
}

bool AddressSpace::read(uint32_t addr, std::span<uint8_t> out) const {
    if (!accessible(addr, out.size(), kRead)) return false;
    if (!out.empty()) std::memcpy(out.data(), host(addr), out.size());
    return true;
}

bool AddressSpace::write(uint32_t addr, std::span<const uint8_t> in) {
    if (!accessible(addr, in.size(), kWrite)) return false;
    if (!in.empty()) {
        std::memcpy(host(addr), in.data(), in.size());
        wrote(addr, in.size());
    }
    return true;
}

std::optional<std::string> AddressSpace::read_string(uint32_t addr, size_t max_len) const {
    std::string text;
    uint64_t at = addr;
    while (true) {
        const Region *r = at < kTop ? region_at(uint32_t(at)) : nullptr;
        if (!r || !(r->perms & kRead)) return std::nullopt;
        uint64_t end = uint64_t(r->start) + r->size;
        for (; at < end; ++at) {
            char c = char(*host(uint32_t(at)));
            if (c == 0) return text;
            if (text.size() >= max_len) return std::nullopt;
            text.push_back(c);
        }
    }
}

bool AddressSpace::read_word(uint32_t addr, uint32_t &value) const {
    uint8_t bytes[4];
    if (!read(addr, bytes)) return false;
    std::memcpy(&value, bytes, 4);
    return true;
}

bool AddressSpace::write_word(uint32_t addr, uint32_t value) {
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    return write(addr, bytes);
}

}  // namespace d7e
