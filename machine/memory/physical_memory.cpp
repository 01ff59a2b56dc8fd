// Frames of the host reservation, with reference counts.
#include "memory/physical_memory.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

namespace d7e {

PhysicalMemory::PhysicalMemory(uint64_t frames)
    : frames_(uint32_t(frames)), refs_(frames, 0), code_(frames, false) {
    if (frames < 2 || frames > (1ull << 24))
        throw std::runtime_error("physical memory of an impossible size");
    void *p = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("cannot reserve host memory for the machine");
    base_ = static_cast<uint8_t *>(p);
    // Huge pages where the host allows them: fewer host page faults and
    // TLB misses as tasks touch fresh frames (paired runs: the long suite
    // 177 -> 147 ms, host memory per live task 22 -> 23 KiB). A hint only:
    // without it, or refused, the reservation works as before.
    madvise(base_, bytes(), MADV_HUGEPAGE);
    // The zero frame is read through the processor only; a host write to
    // it would be a fault of the machine's own, so let the host catch it.
    mprotect(base_, kFrameSize, PROT_READ);
}

PhysicalMemory::~PhysicalMemory() { munmap(base_, bytes()); }

// A frame used before is still in the host's memory, so reusing the most
// recent one costs no host page fault; one never used holds zeroes.
Frame PhysicalMemory::grab(bool &used_before) {
    Frame f;
    used_before = !free_.empty();
    if (used_before) {
        f = free_.back();
        free_.pop_back();
    } else if (next_ < frames_) {
        f = next_++;
    } else {
        throw std::runtime_error("the machine ran out of physical frames");
    }
    refs_[f] = 1;
    ++in_use_;
    return f;
}

Frame PhysicalMemory::take() {
    bool used_before;
    Frame f = grab(used_before);
    if (used_before) std::memset(host(f), 0, kFrameSize);
    return f;
}

Frame PhysicalMemory::copy(Frame from) {
    bool used_before;
    Frame f = grab(used_before);
    std::memcpy(host(f), host(from), kFrameSize);
    return f;
}

void PhysicalMemory::unref(Frame f) {
    if (f == kZero || --refs_[f] > 0) return;
    if (code_[f]) {
        code_[f] = false;
        if (drop_) drop_(physical(f));
    }
    --in_use_;
    free_.push_back(f);
}

}  // namespace d7e
