// The address space of one task: its regions (program image, stack,
// grants) with their permissions, and a page table that says which frame
// of the machine's physical memory holds each page. The regions decide,
// page by page, what the processor may touch (PageAccess); the table,
// where. A page gets a frame of its own only when it is first written: a
// new region reads as the zero frame, a fork shares every frame until one
// side writes, and read-only pages of a program image share their frames
// with every other run of the program (SharedPages). Pages both writable
// and executable always have their own frame, so code the processor
// translated never changes frames under it. The space tells the processor
// when pages go or code changes behind its back.
//
// What a task may map is counted in frames, shared by all tasks through
// one FramePool, as if no frame were shared.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <d7e/layout.h>

#include "cpu/cpu.h"
#include "memory/guest_memory.h"
#include "memory/physical_memory.h"
#include "memory/shared_pages.h"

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

// What every address space draws on.
struct MachineMemory {
    FramePool &frames;
    PhysicalMemory &physical;
    SharedPages &shared;
    Cpu &cpu;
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
    // An empty address space; memory must outlive it.
    explicit AddressSpace(MachineMemory memory);
    ~AddressSpace() override;
    AddressSpace(const AddressSpace &) = delete;
    AddressSpace &operator=(const AddressSpace &) = delete;

    // Maps zero-filled pages; false (nothing changed) when the range is not
    // page-aligned, leaves the user range, overlaps a region or no frames
    // are left.
    bool map(uint32_t start, uint32_t size, uint32_t perms, RegionKind kind);
    // Removes the grant that starts exactly at start; false otherwise.
    bool remove_grant(uint32_t start);
    // Removes the region of that kind that starts exactly at start; false
    // otherwise.
    bool remove(uint32_t start, RegionKind kind);
    // Gives the region that starts exactly at start the permissions perms
    // (writable code gets its frames at once, as map gives them); false
    // when no region starts there.
    bool protect(uint32_t start, uint32_t perms);
    // Makes this new, empty space a copy of other, contents included
    // (fork); false when frames run out.
    bool copy_from(const AddressSpace &other);

    bool range_is_free(uint32_t start, uint32_t size) const;
    // True when every byte of [addr, addr + size) is mapped with perms.
    bool accessible(uint32_t addr, uint64_t size, uint32_t perms) const;

    uint32_t page_perms(uint32_t addr) const override;
    PageMapping map_page(uint32_t addr, uint32_t need) override;
    uint64_t page_frame(uint32_t addr) const override;

    // Gives the read-only pages of the program image the frames that other
    // runs of the program hold with the same bytes: call once it is loaded
    // and no more changes are made to it.
    void share_read_only_pages();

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
    // Two levels, as on the processor: the top 10 bits of an address pick
    // a table, the next 10 its page.
    static constexpr uint32_t kPage = D7E_PAGE_SIZE;
    static constexpr uint32_t kPageShift = 12;
    static constexpr uint32_t kTableShift = 22;
    static constexpr uint32_t kPagesPerTable = 1u << (kTableShift - kPageShift);
    static constexpr uint32_t kTables = 1u << (32 - kTableShift);
    static constexpr uint32_t kTableSpan = 1u << kTableShift;   // bytes one table maps
    static_assert(kPage == 1u << kPageShift);
    static uint32_t table_index(uint64_t addr) { return uint32_t(addr >> kTableShift); }
    static uint32_t page_index(uint64_t addr) { return uint32_t(addr >> kPageShift) & (kPagesPerTable - 1); }

    struct PageTable {
        std::array<Frame, kPagesPerTable> frame{};  // PhysicalMemory::kZero: not written yet
    };

    const Region *region_at(uint32_t addr) const;
    Frame frame_at(uint32_t addr) const;
    Frame &slot(uint32_t addr);
    // The frame of a page about to be written: its own one, made now if
    // need be.
    Frame own_frame(uint32_t addr);
    // Host bytes of [addr, addr + size), a page at a time.
    template <typename Visit> void pages(uint32_t addr, size_t size, Visit visit) const;
    // Drops the frames of [start, start + size) from the table.
    void release(uint32_t start, uint32_t size);
    // Copies bytes in for the kernel, then drops what the processor
    // translated from executable pages there and what it knows of pages
    // that moved to a frame of their own.
    void host_write(uint32_t addr, std::span<const uint8_t> bytes);

    static constexpr uint32_t kBase = D7E_USER_BASE;
    static constexpr uint32_t kTop = D7E_USER_TOP;

    FramePool &pool_;
    PhysicalMemory &physical_;
    SharedPages &shared_;
    Cpu &cpu_;
    std::map<uint32_t, Region> regions_;
    std::array<std::unique_ptr<PageTable>, kTables> tables_;
    uint64_t frames_used_ = 0;
};

}  // namespace d7e
