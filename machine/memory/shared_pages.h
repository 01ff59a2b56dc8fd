// Read-only pages by their contents, so that every run of a program keeps
// its code and constant data in the same frames: the processor's
// translations belong to frames, so a program that ran before runs its
// translated code at once, and tasks running it at the same time share one
// copy. A page is found again by its address and its bytes (the address
// because translated code is kept by both). The table holds a reference to
// each frame it knows, so the frames outlive the tasks; at most keep frames
// that no address space uses stay, the oldest go first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "memory/physical_memory.h"

namespace d7e {

class SharedPages {
public:
    SharedPages(PhysicalMemory &memory, size_t keep) : memory_(memory), keep_(keep) {}
    ~SharedPages();
    SharedPages(const SharedPages &) = delete;
    SharedPages &operator=(const SharedPages &) = delete;

    // The frame a read-only page at address page, now held in f, should
    // use: a known frame with the same bytes (referenced once more, and f
    // released), or f itself, known from now on.
    Frame share(uint32_t page, Frame f);
    // Lets go of the frames nobody uses beyond the keep limit.
    void trim();

    // The frames that stay only for a future run, and their limit.
    size_t idle() const;
    size_t keep() const { return keep_; }

private:
    struct Known {
        Frame frame;
        uint64_t age;  // when it was last shared
    };
    static uint64_t key(uint32_t page, const uint8_t *bytes);

    PhysicalMemory &memory_;
    size_t keep_;
    uint64_t clock_ = 0;
    size_t known_ = 0;
    std::unordered_map<uint64_t, std::vector<Known>> pages_;
};

}  // namespace d7e
