// The address space of one task: its regions (program image, stack,
// grants) with their permissions and the host memory behind them, which is
// the memory of the processor that runs the task: the processor sees the
// user range whole, and the regions decide, page by page, what it may
// touch (PageAccess). The space tells the processor when pages go or code
// changes behind its back. A region is backed by fresh zero pages when it is
// mapped and given back when it is removed. Physical memory is counted in
// frames, shared by all tasks through one FramePool.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <d7e/layout.h>

#include "cpu/cpu.h"
#include "memory/guest_memory.h"

namespace d7e {

class FramePool {
public:
    explicit FramePool(uint64_t frames) : total_(frames) {}
    bool take(uint64_t n) {
        if (n > total_ - used_) return false;
        used_ += n;
        return true;
    }
    void give(uint64_t n) { used_ -= n; }
    uint64_t used() const { return used_; }
    uint64_t total() const { return total_; }

private:
    uint64_t total_;
    uint64_t used_ = 0;
};

enum class RegionKind { Image, Stack, Grant };

struct Region {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t perms = 0;   // Perm bits
    RegionKind kind = RegionKind::Grant;
};

class AddressSpace : public GuestMemory, public PageAccess {
public:
    // An empty address space in the memory of cpu, which must outlive it.
    AddressSpace(FramePool &frames, Cpu &cpu);
    ~AddressSpace() override;
    AddressSpace(const AddressSpace &) = delete;
    AddressSpace &operator=(const AddressSpace &) = delete;

    // Maps zero-filled pages; false (nothing changed) when the range is not
    // page-aligned, leaves the user range, overlaps a region or no frames
    // are left.
    bool map(uint32_t start, uint32_t size, uint32_t perms, RegionKind kind);
    // Removes the grant that starts exactly at start; false otherwise.
    bool remove_grant(uint32_t start);
    // Makes this new, empty space a copy of other, contents included
    // (fork); false when frames run out.
    bool copy_from(const AddressSpace &other);

    bool range_is_free(uint32_t start, uint32_t size) const;
    // True when every byte of [addr, addr + size) is mapped with perms.
    bool accessible(uint32_t addr, uint64_t size, uint32_t perms) const;

    // Lets user code read [start, start + size) below the user range (zero
    // pages); the kernel's own accessors still refuse them.
    bool show_below_user_range(uint32_t start, uint32_t size);

    uint32_t page_perms(uint32_t addr) const override;

    // Kernel-side writes that ignore page protection (loading the image).
    void poke(uint32_t addr, std::span<const uint8_t> bytes);

    bool read(uint32_t addr, std::span<uint8_t> out) const override;
    bool write(uint32_t addr, std::span<const uint8_t> in) override;
    std::optional<std::string> read_string(uint32_t addr, size_t max_len) const override;
    bool read_word(uint32_t addr, uint32_t &value) const;
    bool write_word(uint32_t addr, uint32_t value);

    const std::map<uint32_t, Region> &regions() const { return regions_; }
    uint64_t frames() const { return frames_used_; }

private:
    uint8_t *host(uint32_t addr) const { return base_ + (addr - kBase); }
    const Region *region_at(uint32_t addr) const;
    // A host write into [addr, addr + size) is done: drop whatever the
    // processor translated from executable pages there.
    void wrote(uint32_t addr, size_t size);

    static constexpr uint32_t kBase = D7E_USER_BASE;
    static constexpr uint32_t kTop = D7E_USER_TOP;

    FramePool &pool_;
    Cpu &cpu_;
    uint8_t *base_ = nullptr;
    std::map<uint32_t, Region> regions_;
    // Readable below the user range (show_below_user_range).
    uint32_t shown_start_ = 0;
    uint32_t shown_size_ = 0;
    uint64_t frames_used_ = 0;
};

}  // namespace d7e
