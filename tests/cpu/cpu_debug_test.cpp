// What the processor gives a debugger: a step is one instruction wherever
// it starts, translated code or not, and a watchpoint stops right after
// the instruction that reads or writes the watched bytes, and only then.
#include <gtest/gtest.h>

#include <vector>

#include "machine_memory.h"

namespace d7e::test {
namespace {

constexpr uint32_t kData = kAt + 0x10000;

// A space with code at kAt and a writable data page at kData, attached,
// with eip at kAt.
struct Program {
    Memory m;
    std::unique_ptr<AddressSpace> space;
    explicit Program(const std::vector<uint8_t> &code) : space(m.program(code)) {
        EXPECT_TRUE(space->map(kData, kPage, kRead | kWrite, RegionKind::Grant));
        m.cpu.attach(*space);
        start_at(kAt);
    }
    void start_at(uint32_t eip) {
        Registers regs = m.cpu.registers();
        regs.eip = eip;
        regs.esp = kData + kPage;
        m.cpu.set_registers(regs);
    }
    uint32_t eip() const { return m.cpu.registers().eip; }
};

TEST(CpuStep, RunsOneInstructionAlsoInCodeThatRanBefore) {
    Program p({0xb8, 1, 0, 0, 0,   // kAt+0: movl $1, %eax
               0x83, 0xc0, 0x02,   // kAt+5: addl $2, %eax
               0x40,               // kAt+8: incl %eax
               0xeb, 0xf5});       // kAt+9: jmp kAt
    uint64_t executed = 0;
    // Run the loop first, so that all of it is translated already.
    ASSERT_EQ(p.m.cpu.run(1000, executed).kind, CpuEvent::Kind::SliceEnd);
    p.start_at(kAt);
    const struct { uint32_t eip, eax; } after[] = {
        {kAt + 5, 1}, {kAt + 8, 3}, {kAt + 9, 4}, {kAt, 4}, {kAt + 5, 1}, {kAt + 8, 3}};
    for (const auto &want : after) {
        EXPECT_EQ(p.m.cpu.step(executed).kind, CpuEvent::Kind::SliceEnd);
        EXPECT_EQ(executed, 1u);
        EXPECT_EQ(p.eip(), want.eip);
        EXPECT_EQ(p.m.cpu.registers().eax, want.eax);
    }
    // A plain run after the steps runs on as before, and so does a step.
    ASSERT_EQ(p.m.cpu.run(1000, executed).kind, CpuEvent::Kind::SliceEnd);
    EXPECT_GE(executed, 1000u);
    p.start_at(kAt + 5);
    p.m.cpu.step(executed);
    EXPECT_EQ(p.eip(), kAt + 8);
}

TEST(CpuStep, EndsBeforeTheMagicInstructionAndThenStepsOntoIt) {
    Program p({0xb8, 1, 0, 0, 0,   // movl $1, %eax
               0x87, 0xdb});       // the magic instruction
    uint64_t executed = 0;
    EXPECT_EQ(p.m.cpu.step(executed).kind, CpuEvent::Kind::SliceEnd);
    EXPECT_EQ(p.eip(), kAt + 5);
    EXPECT_EQ(executed, 1u);
    EXPECT_EQ(p.m.cpu.step(executed).kind, CpuEvent::Kind::Magic);
    EXPECT_EQ(p.eip(), kAt + 5);
    EXPECT_EQ(executed, 0u) << "the kernel runs the magic instruction, not the processor";
}

TEST(CpuWatch, StopsRightAfterTheInstructionThatTouchesTheWatchedBytes) {
    auto le = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    std::vector<uint8_t> code = {0xa1};                 // kAt+0:  movl kData, %eax
    for (uint8_t b : le(kData)) code.push_back(b);
    code.push_back(0xa3);                               // kAt+5:  movl %eax, kData+8
    for (uint8_t b : le(kData + 8)) code.push_back(b);
    code.push_back(0xa3);                               // kAt+10: movl %eax, kData+4
    for (uint8_t b : le(kData + 4)) code.push_back(b);
    code.insert(code.end(), {0x87, 0xdb});              // kAt+15: the magic instruction

    struct Case {
        const char *what;
        Watch watch;
        uint32_t eip_after, addr, access;
        uint64_t executed;
    } cases[] = {
        {"a write watch passes the read and the write beside it",
         {kData + 4, 4, kWrite}, kAt + 15, kData + 4, kWrite, 3},
        {"a read watch passes nothing but the read",
         {kData, 4, kRead}, kAt + 5, kData, kRead, 1},
        {"an access watch sees the write to its last byte",
         {kData + 11, 1, kRead | kWrite}, kAt + 10, kData + 11, kWrite, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Program p(code);
        p.m.cpu.set_watchpoints({c.watch});
        uint64_t executed = 0;
        CpuEvent e = p.m.cpu.run(1000, executed);
        ASSERT_EQ(e.kind, CpuEvent::Kind::Watchpoint);
        EXPECT_EQ(p.eip(), c.eip_after);
        EXPECT_EQ(e.fault_addr, c.addr);
        EXPECT_EQ(e.access, c.access);
        EXPECT_EQ(executed, c.executed);
        EXPECT_EQ(p.m.cpu.run(1000, executed).kind, CpuEvent::Kind::Magic) << "the run goes on";
    }

    Program unwatched(code);
    unwatched.m.cpu.set_watchpoints({{kData + 0x100, 4, kRead | kWrite}});
    uint64_t executed = 0;
    EXPECT_EQ(unwatched.m.cpu.run(1000, executed).kind, CpuEvent::Kind::Magic)
        << "a watch on the page that nothing touches stops nothing";
    EXPECT_EQ(executed, 3u);
}

}  // namespace
}  // namespace d7e::test
