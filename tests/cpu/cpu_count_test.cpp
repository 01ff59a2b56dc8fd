// The processor's instruction count, which slices and virtual ticks are
// made of: a run stops at the start of the first block where at least its
// budget of instructions has run, and a run that ends inside a block
// counts exactly the instructions before the one it stopped at, whatever
// stopped it, in code rewritten as it runs, at the edge of a page it may
// not fetch from, and across the engine's renewals.
#include <gtest/gtest.h>

#include <vector>

#include "machine_memory.h"

namespace d7e::test {
namespace {

constexpr uint32_t kData = kAt + 0x40000;
constexpr uint8_t kIncEax = 0x40;

std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Code at kAt in pages of perms (a writable data page at kData), attached,
// with eip at start.
struct Program {
    Memory m;
    std::unique_ptr<AddressSpace> space = m.space();
    Program(const std::vector<uint8_t> &code, uint32_t perms = kRead | kExec, uint32_t start = kAt) {
        uint32_t pages = uint32_t((code.size() + kPage - 1) / kPage);
        EXPECT_TRUE(space->map(kAt, pages * kPage, perms, RegionKind::Image));
        EXPECT_TRUE(space->map(kData, kPage, kRead | kWrite, RegionKind::Grant));
        space->poke(kAt, code);
        m.cpu.attach(*space);
        Registers regs;
        regs.eip = start;
        regs.esp = kData + kPage;
        m.cpu.set_registers(regs);
    }
    CpuEvent run(uint64_t budget, uint64_t &executed) { return m.cpu.run(budget, executed); }
    uint32_t eip() const { return m.cpu.registers().eip; }
    uint32_t eax() const { return m.cpu.registers().eax; }
};

TEST(CpuCount, ARunStopsAtTheFirstBlockStartWhereItsBudgetHasRun) {
    // One block of three instructions that loops to itself.
    const std::vector<uint8_t> loop = {kIncEax, kIncEax, 0xeb, 0xfc};  // jmp kAt
    for (uint64_t budget : {1, 2, 3, 4, 7, 9, 10, 999, 10000, 12345}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        Program p(loop);
        uint64_t executed = 0, total = 0;
        for (int run = 0; run < 3; ++run) {  // the second and third run translated code
            EXPECT_EQ(p.run(budget, executed).kind, CpuEvent::Kind::SliceEnd);
            EXPECT_EQ(executed, (budget + 2) / 3 * 3);
            EXPECT_EQ(p.eip(), kAt);
            total += executed;
        }
        EXPECT_EQ(p.eax(), total / 3 * 2);
    }
}

// Three instructions, then one that stops the run before it completes (or,
// for int3, a trap after it).
TEST(CpuCount, ARunEndingInsideABlockCountsTheInstructionsBeforeTheStop) {
    const std::vector<uint8_t> three = {kIncEax, kIncEax, kIncEax};
    const std::vector<uint8_t> after = {kIncEax, 0x87, 0xdb};  // inc, the magic instruction
    struct Case {
        const char *what;
        std::vector<uint8_t> stop;
        CpuEvent::Kind kind;
        uint32_t vector;
        uint64_t executed;
    } cases[] = {
        {"ud2", {0x0f, 0x0b}, CpuEvent::Kind::Exception, 6, 3},
        {"cli", {0xfa}, CpuEvent::Kind::Exception, 13, 3},
        {"the magic instruction", {0x87, 0xdb}, CpuEvent::Kind::Magic, 0, 3},
        {"a lock prefix the instruction cannot take", {0xf0, 0x90}, CpuEvent::Kind::Exception, 6, 3},
        {"a divide by zero", {0xf7, 0xf1}, CpuEvent::Kind::Exception, 0, 3},  // div %ecx
        {"a load from an unmapped page", join({{0xa1}, le32(kData + 2 * kPage)}),
         CpuEvent::Kind::Exception, 14, 3},
        {"a store into the code", join({{0xa3}, le32(kAt)}), CpuEvent::Kind::Exception, 14, 3},
        {"int3, which traps after it", {0xcc}, CpuEvent::Kind::Exception, 3, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Program p(join({three, c.stop, after}));
        uint64_t executed = 0;
        CpuEvent e = p.run(1000, executed);
        EXPECT_EQ(e.kind, c.kind);
        if (c.kind == CpuEvent::Kind::Exception) EXPECT_EQ(e.vector, c.vector);
        EXPECT_EQ(executed, c.executed);
        EXPECT_EQ(p.eax(), 3u);
        uint32_t stop_eip = kAt + 3 + (c.executed > 3 ? uint32_t(c.stop.size()) : 0);
        EXPECT_EQ(p.eip(), stop_eip);
    }
    // A debugger's breakpoint inside a block, and the run on from it.
    Program p(join({three, three, after}));
    p.m.cpu.set_breakpoints({kAt + 4});
    uint64_t executed = 0;
    EXPECT_EQ(p.run(1000, executed).kind, CpuEvent::Kind::Breakpoint);
    EXPECT_EQ(executed, 4u);
    p.m.cpu.set_breakpoints({});
    EXPECT_EQ(p.run(1000, executed).kind, CpuEvent::Kind::Magic);
    EXPECT_EQ(executed, 3u);
    EXPECT_EQ(p.eax(), 7u);
}

TEST(CpuCount, CodeRewrittenAsItRunsCountsWhatRan) {
    // movb $0x90, kAt+9 turns the cli at kAt+9, in the same block, into a
    // nop before it runs: mov, inc, inc, nop, inc, then the magic
    // instruction.
    auto block = join({{0xc6, 0x05}, le32(kAt + 9), {0x90}, {kIncEax, kIncEax, 0xfa, kIncEax, 0x87, 0xdb}});
    {
        Program p(block, kRead | kWrite | kExec);
        uint64_t executed = 0;
        EXPECT_EQ(p.run(1000, executed).kind, CpuEvent::Kind::Magic);
        EXPECT_EQ(executed, 5u);
        EXPECT_EQ(p.eax(), 3u);
    }
    // Code that ran once and is then rewritten by the program: the loop
    // runs its block (three instructions, ending in the cli's check) until
    // the second pass finds a nop there.
    auto loop = join({{0xc6, 0x05}, le32(kAt + 12), {0x90},  // kAt+0:  movb $0x90, kAt+12
                      {0xeb, 0x02},                         // kAt+7:  jmp kAt+11
                      {0xeb, 0xf5},                         // kAt+9:  jmp kAt
                      {kIncEax, 0xfa, 0xeb, 0xfa}});        // kAt+11: inc; cli; jmp kAt+9
    Program p(loop, kRead | kWrite | kExec, kAt + 11);
    uint64_t executed = 0;
    EXPECT_EQ(p.run(1000, executed).kind, CpuEvent::Kind::Exception);  // the cli
    EXPECT_EQ(executed, 1u);
    Registers regs = p.m.cpu.registers();
    regs.eip = kAt;
    p.m.cpu.set_registers(regs);
    // mov, jmp, inc, nop, jmp, jmp to kAt and round again: 6 a round.
    EXPECT_EQ(p.run(12, executed).kind, CpuEvent::Kind::SliceEnd);
    EXPECT_EQ(executed, 12u);
    EXPECT_EQ(p.eip(), kAt);
    EXPECT_EQ(p.eax(), 3u);
}

TEST(CpuCount, AFetchRefusedAtAPageEdgeCountsTheInstructionsBeforeIt) {
    // The last bytes of the only code page: a jmp into them, three incs,
    // then (straddle) a five-byte mov that runs onto the next page, or
    // (edge) the incs end exactly at the page's end.
    struct Case {
        const char *what;
        std::vector<uint8_t> tail;
        uint32_t fault_eip;
    } cases[] = {
        {"straddle", {kIncEax, kIncEax, kIncEax, 0xb8, 0x01}, kAt + kPage - 2},
        {"edge", {kIncEax, kIncEax, kIncEax}, kAt + kPage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> code(kPage, 0x90);
        uint32_t tail_at = kPage - uint32_t(c.tail.size());
        code[0] = 0xe9;  // jmp tail_at
        auto rel = le32(tail_at - 5);
        std::copy(rel.begin(), rel.end(), code.begin() + 1);
        std::copy(c.tail.begin(), c.tail.end(), code.begin() + tail_at);
        Program p(code);
        uint64_t executed = 0;
        CpuEvent e = p.run(1000, executed);
        EXPECT_EQ(e.kind, CpuEvent::Kind::Exception);
        EXPECT_EQ(e.vector, 14u);
        EXPECT_EQ(executed, 4u);
        EXPECT_EQ(p.eip(), c.fault_eip);
        EXPECT_EQ(p.eax(), 3u);
    }
}

TEST(CpuCount, TheCountGoesOnAcrossTheEnginesRenewals) {
    // More blocks than one engine's code buffer is allowed to translate
    // (blocks of inc and jmp to the next), so the processor renews its
    // engine between runs several times on the way.
    constexpr uint32_t kBlocks = 40000;
    std::vector<uint8_t> code;
    for (uint32_t i = 0; i < kBlocks; ++i) code.insert(code.end(), {kIncEax, 0xeb, 0x00});
    code.insert(code.end(), {0x87, 0xdb});
    Program p(code);
    uint64_t executed = 0, total = 0;
    int runs = 0;
    CpuEvent e;
    while ((e = p.run(1000, executed)).kind == CpuEvent::Kind::SliceEnd) {
        EXPECT_EQ(executed, 1000u) << "run " << runs;
        total += executed;
        ++runs;
    }
    EXPECT_EQ(e.kind, CpuEvent::Kind::Magic);
    total += executed;
    EXPECT_EQ(total, 2u * kBlocks);
    EXPECT_EQ(p.eax(), kBlocks);
}

}  // namespace
}  // namespace d7e::test
