// The host memory behind the processor's physical addresses: one host
// reservation, handed out a 4 KiB frame at a time. A frame may back pages
// of several address spaces at once (a fork shares every page until one
// side writes it; runs of one program share its read-only pages), so a
// frame counts its references and goes back when the last one does. Frame
// 0 holds zeroes for ever: a page nobody has written yet reads from it.
//
// This is host bookkeeping only: what a task may map is counted by the
// kernel's FramePool, which never sees the sharing.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace d7e {

using Frame = uint32_t;

class PhysicalMemory {
public:
    // Room for frames frames, the zero frame among them.
    explicit PhysicalMemory(uint64_t frames);
    ~PhysicalMemory();
    PhysicalMemory(const PhysicalMemory &) = delete;
    PhysicalMemory &operator=(const PhysicalMemory &) = delete;

    static constexpr Frame kZero = 0;
    static constexpr uint32_t kFrameSize = 0x1000;
    // Where frame 0 sits in the processor's physical address space: above
    // the 4 GiB that a 32-bit linear address can name, so the two are
    // never mistaken for each other.
    static constexpr uint64_t kPhysicalBase = 1ull << 32;

    uint8_t *host_base() const { return base_; }
    uint64_t bytes() const { return uint64_t(frames_) * kFrameSize; }
    uint8_t *host(Frame f) const { return base_ + uint64_t(f) * kFrameSize; }
    uint64_t physical(Frame f) const { return kPhysicalBase + uint64_t(f) * kFrameSize; }

    // A frame of zeroes, referenced once. Throws std::runtime_error when
    // none is left, which the kernel's frame count rules out.
    Frame take();
    // A private copy of f, referenced once; f keeps its own references.
    Frame copy(Frame f);
    void ref(Frame f) {
        if (f != kZero) ++refs_[f];
    }
    // Drops a reference; the last one frees the frame.
    void unref(Frame f);
    bool shared(Frame f) const { return f == kZero || refs_[f] > 1; }
    uint32_t refs(Frame f) const { return refs_[f]; }

    // The processor may have translated code from f. Such a frame has its
    // translations dropped (through the function given to
    // on_code_freed) before it is used again.
    void holds_code(Frame f) { code_[f] = true; }
    bool has_code(Frame f) const { return code_[f]; }
    void on_code_freed(std::function<void(uint64_t physical)> drop) { drop_ = std::move(drop); }

    // Frames in use, the zero frame not counted.
    uint64_t in_use() const { return in_use_; }

private:
    Frame grab(bool &used_before);

    uint8_t *base_ = nullptr;
    uint32_t frames_ = 0;
    Frame next_ = 1;             // never handed out from here on
    std::vector<Frame> free_;    // handed out and given back, most recent last
    std::vector<uint32_t> refs_;
    std::vector<bool> code_;
    std::function<void(uint64_t)> drop_;
    uint64_t in_use_ = 0;
};

}  // namespace d7e
