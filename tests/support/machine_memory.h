// A machine's memory and its processor for tests of the layers below the
// kernel: spaces made in it, one-page programs, and runs of them.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "memory/address_space.h"

namespace d7e::test {

inline bool never_a_kernel_vector(uint32_t) { return false; }

inline constexpr uint32_t kPage = D7E_PAGE_SIZE;
inline constexpr uint32_t kAt = D7E_USER_BASE;

// A machine's memory with its processor, and spaces made in it.
struct Memory {
    FramePool frames{1024};
    PhysicalMemory physical{1024 + 1 + 64};
    Cpu cpu{physical.host_base(), PhysicalMemory::kPhysicalBase, physical.bytes(), D7E_USER_BASE,
            D7E_USER_TOP, &never_a_kernel_vector};
    SharedPages shared{physical, 64};

    Memory() {
        physical.on_code_freed([this](uint64_t frame) { cpu.drop_translations(frame); });
    }
    std::unique_ptr<AddressSpace> space() {
        return std::make_unique<AddressSpace>(MachineMemory{frames, physical, shared, cpu});
    }
    // A space as the loader leaves it for a program whose code is one
    // read-only page of bytes at kAt.
    std::unique_ptr<AddressSpace> program(std::span<const uint8_t> bytes) {
        auto s = space();
        EXPECT_TRUE(s->map(kAt, kPage, kRead | kExec, RegionKind::Image));
        s->poke(kAt, bytes);
        s->share_read_only_pages();
        return s;
    }
};

inline std::vector<uint8_t> page_of(uint8_t value) { return std::vector<uint8_t>(kPage, value); }

// Runs the code at kAt in space until it reaches the magic instruction;
// what it left in eax.
inline uint32_t run_to_magic(Cpu &cpu, AddressSpace &space) {
    cpu.attach(space);
    Registers regs;
    regs.eip = kAt;
    regs.esp = kAt + kPage;
    cpu.set_registers(regs);
    uint64_t executed = 0;
    CpuEvent e = cpu.run(1000, executed);
    EXPECT_EQ(e.kind, CpuEvent::Kind::Magic);
    return cpu.registers().eax;
}

}  // namespace d7e::test
