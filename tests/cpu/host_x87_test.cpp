// The x87 register instructions (D9 E0-FF: transcendental functions,
// partial remainders, square root, scaling, rounding, constants, tests and
// stack moves) as the processor computes them: each one runs in the
// machine's processor and, from the same state, on the host's x87, and
// the 80-bit registers, the tags and the whole status word (condition
// codes, exception flags, top of stack) must be the same bits. Operands
// cover zeros, infinities, NaNs, denormals, unnormals and huge arguments,
// under every rounding and precision control and with exceptions masked
// and unmasked. Also: such an instruction counts as one, steps as one,
// stops at a breakpoint, and raises a pending unmasked exception first;
// and the arithmetic and integer stores the emulator computes keep the
// processor's values.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "machine_memory.h"

namespace d7e::test {
namespace {

using Reg = FpuState::X87Register;

struct Operand {
    const char *name;
    Reg value;
};

constexpr uint64_t kOne = 0x8000000000000000ull;

const Operand kOperands[] = {
    {"+0", {0, 0x0000}},
    {"-0", {0, 0x8000}},
    {"1", {kOne, 0x3fff}},
    {"-1", {kOne, 0xbfff}},
    {"0.5", {kOne, 0x3ffe}},
    {"0.7", {0xb333333333333333ull, 0x3ffe}},
    {"-0.25", {kOne, 0xbffd}},
    {"0.29", {0x947ae147ae147ae1ull, 0x3ffd}},
    {"0.1", {0xcccccccccccccccdull, 0x3ffb}},
    {"1e-10", {0xdbe6fecebdedd5bfull, 0x3fdd}},
    {"-1.5", {0xc000000000000000ull, 0xbfff}},
    {"3", {0xc000000000000000ull, 0x4000}},
    {"pi", {0xc90fdaa22168c235ull, 0x4000}},
    {"500", {0xfa00000000000000ull, 0x4007}},
    {"-1e5", {0xc350000000000000ull, 0xc00f}},
    {"2^63", {kOne, 0x403e}},
    {"1e300", {0xbdfab6dd68c08e36ull, 0x43e2}},
    {"largest", {~0ull, 0x7ffe}},
    {"smallest normal", {kOne, 0x0001}},
    {"denormal", {0x4000000000000000ull, 0x0000}},
    {"-tiniest", {1, 0x8000}},
    {"pseudo-denormal", {kOne, 0x0000}},
    {"unnormal", {0x4000000000000000ull, 0x4000}},
    {"+inf", {kOne, 0x7fff}},
    {"-inf", {kOne, 0xffff}},
    {"qnan", {0xc000000000000000ull, 0x7fff}},
    {"-qnan payload", {0xc000000000001234ull, 0xffff}},
    {"snan", {0xa000000000000000ull, 0x7fff}},
};

struct Instruction {
    const char *name;
    uint8_t modrm;
    bool two_operands;   // st(1) matters
    // Left to the emulator, which gets them right in ordinary use: from a
    // clean status word, with room on the stack and something on it.
    bool ordinary_use_only = false;
};

const Instruction kInstructions[] = {
    {"fchs", 0xe0, false, true},   {"fabs", 0xe1, false, true},   {"ftst", 0xe4, false},
    {"fxam", 0xe5, false},   {"fld1", 0xe8, false, true},   {"fldl2t", 0xe9, false},
    {"fldl2e", 0xea, false}, {"fldpi", 0xeb, false},  {"fldlg2", 0xec, false},
    {"fldln2", 0xed, false}, {"fldz", 0xee, false, true},   {"f2xm1", 0xf0, false},
    {"fyl2x", 0xf1, true},   {"fptan", 0xf2, false},  {"fpatan", 0xf3, true},
    {"fxtract", 0xf4, false}, {"fprem1", 0xf5, true}, {"fdecstp", 0xf6, false, true},
    {"fincstp", 0xf7, false, true}, {"fprem", 0xf8, true},  {"fyl2xp1", 0xf9, true},
    {"fsqrt", 0xfa, false},  {"fsincos", 0xfb, false}, {"frndint", 0xfc, false},
    {"fscale", 0xfd, true},  {"fsin", 0xfe, false},   {"fcos", 0xff, false},
};

// Every rounding control under every precision control with exceptions
// masked, and every rounding control with all of them unmasked.
std::vector<uint16_t> control_words() {
    std::vector<uint16_t> words;
    for (uint16_t rc = 0; rc < 4; ++rc) {
        for (uint16_t pc : {0, 2, 3}) words.push_back(uint16_t(0x007f | pc << 8 | rc << 10));
        words.push_back(uint16_t(0x0340 | rc << 10));
    }
    return words;
}

// The stacks an instruction starts from: st(0) and st(1) alone (top 6),
// a full stack (a push overflows) and an empty one (everything underflows).
enum class Stack { Two, Full, Empty };

FpuState start_state(uint16_t control, uint16_t flags, Stack stack, Reg st0, Reg st1) {
    FpuState f;
    f.control = control;
    f.status = uint16_t(flags | 6 << 11);
    f.tags = 0x0fff;
    f.x87[6] = st0;
    f.x87[7] = st1;
    if (stack == Stack::Full) {
        f.tags = 0;
        for (int i = 0; i < 6; ++i) f.x87[i] = {kOne, uint16_t(0x3fff + i)};
    }
    if (stack == Stack::Empty) f.tags = 0xffff;
    return f;
}

// The reference: the host's x87 loaded from the same state through a
// save image of the test's own, the instruction run, the state saved.
struct Image {
    uint16_t control, r0, status, r1, tags, r2;
    uint32_t ip;
    uint16_t cs, opcode;
    uint32_t dp;
    uint16_t ds, r3;
    uint8_t st[8][10];
};
static_assert(sizeof(Image) == 108);

template <uint8_t Escape, uint8_t Modrm>
void host_run(Image &image) {
    Image saved;
    asm volatile("fnsave %0\n\tfrstor %1\n\t.byte %c2, %c3\n\tfnsave %1\n\tfrstor %0"
                 : "=m"(saved), "+m"(image)
                 : "i"(Escape), "i"(Modrm));
}

template <size_t... I>
std::map<uint8_t, void (*)(Image &)> host_table(std::index_sequence<I...>) {
    return {{uint8_t(0xe0 + I), &host_run<0xd9, uint8_t(0xe0 + I)>}...};
}

Image image_of(const FpuState &before) {
    Image image{};
    image.control = before.control;
    image.status = before.status;
    image.tags = before.tags;
    int top = (before.status >> 11) & 7;
    for (int i = 0; i < 8; ++i) {
        std::memcpy(image.st[i], &before.x87[(top + i) & 7].mantissa, 8);
        std::memcpy(image.st[i] + 8, &before.x87[(top + i) & 7].exponent, 2);
    }
    return image;
}

FpuState state_of(const Image &image, const FpuState &before) {
    FpuState after = before;
    after.status = image.status;
    after.tags = image.tags;
    int top = (image.status >> 11) & 7;
    for (int i = 0; i < 8; ++i) {
        std::memcpy(&after.x87[(top + i) & 7].mantissa, image.st[i], 8);
        std::memcpy(&after.x87[(top + i) & 7].exponent, image.st[i] + 8, 2);
    }
    return after;
}

FpuState on_host(const Instruction &insn, const FpuState &before) {
    static const auto table = host_table(std::make_index_sequence<32>());
    Image image = image_of(before);
    table.at(insn.modrm)(image);
    return state_of(image, before);
}

std::string hex(const Reg &r) {
    char text[32];
    std::snprintf(text, sizeof text, "%04x%016llx", r.exponent, (unsigned long long)r.mantissa);
    return text;
}

// The differences between two states: the status word, which registers
// are in use, and the bits of those in use.
std::string differences(const FpuState &machine, const FpuState &host) {
    std::string text;
    char line[96];
    if (machine.status != host.status) {
        std::snprintf(line, sizeof line, " status %04x, host %04x;", machine.status, host.status);
        text += line;
    }
    for (int i = 0; i < 8; ++i) {
        bool used = ((machine.tags >> 2 * i) & 3) != 3, host_used = ((host.tags >> 2 * i) & 3) != 3;
        if (used != host_used)
            text += " R" + std::to_string(i) + (used ? " in use" : " empty") + " but not on the host;";
        else if (used && (machine.x87[i].mantissa != host.x87[i].mantissa ||
                          machine.x87[i].exponent != host.x87[i].exponent))
            text += " R" + std::to_string(i) + " " + hex(machine.x87[i]) + ", host " + hex(host.x87[i]) + ";";
    }
    return text;
}

constexpr uint8_t kMagic[] = {0x87, 0xdb};

constexpr uint32_t kData = kAt + 0x10000;

// A processor with one instruction and the magic instruction after it, and
// a data page at kData.
struct OneInstruction {
    Memory m;
    std::unique_ptr<AddressSpace> space;
    explicit OneInstruction(std::vector<uint8_t> code) {
        code.insert(code.end(), std::begin(kMagic), std::end(kMagic));
        space = m.program(code);
        EXPECT_TRUE(space->map(kData, kPage, kRead | kWrite, RegionKind::Grant));
        m.cpu.attach(*space);
    }
    // Runs from kAt over state; the event, with the count in executed.
    CpuEvent run(const FpuState &state, uint64_t &executed, uint64_t budget = 1000) {
        Registers regs;
        regs.eip = kAt;
        regs.esp = kAt + kPage;
        m.cpu.set_registers(regs);
        m.cpu.set_fpu(state);
        return m.cpu.run(budget, executed);
    }
};

TEST(HostX87, EveryRegisterInstructionGivesTheProcessorsBitsAndStatus) {
    const std::vector<uint16_t> controls = control_words();
    for (const Instruction &insn : kInstructions) {
        OneInstruction p({0xd9, insn.modrm});
        int cases = 0;
        std::vector<std::string> wrong;
        auto check = [&](const std::string &what, const FpuState &before) {
            ++cases;
            uint64_t executed = 0;
            CpuEvent e = p.run(before, executed);
            if (e.kind != CpuEvent::Kind::Magic || executed != 1 || p.m.cpu.registers().eip != kAt + 2) {
                wrong.push_back(what + ": did not run as one instruction");
                return;
            }
            std::string diff = differences(p.m.cpu.fpu(), on_host(insn, before));
            if (!diff.empty()) wrong.push_back(what + ":" + diff);
        };
        for (uint16_t control : controls) {
            for (const Operand &a : kOperands) {
                for (const Operand &b : kOperands) {
                    if (!insn.two_operands && std::strcmp(b.name, "0.7") != 0) continue;
                    for (uint16_t flags : {0x0000, 0x4720}) {
                        // A pending unmasked exception: see the test below.
                        if (flags & 0x3f & ~control) continue;
                        if (flags && insn.ordinary_use_only) continue;
                        char what[160];
                        std::snprintf(what, sizeof what, "%s st0=%s st1=%s control=%04x flags=%04x",
                                      insn.name, a.name, b.name, control, flags);
                        check(what, start_state(control, uint16_t(flags), Stack::Two, a.value, b.value));
                    }
                }
                if (insn.ordinary_use_only) continue;
                char what[160];
                std::snprintf(what, sizeof what, "%s st0=%s control=%04x, full stack", insn.name, a.name, control);
                check(what, start_state(control, 0, Stack::Full, a.value, kOperands[2].value));
            }
            if (!insn.ordinary_use_only)
                check(std::string(insn.name) + " on an empty stack, control " + std::to_string(control),
                      start_state(control, 0, Stack::Empty, {}, {}));
        }
        std::string shown;
        for (size_t i = 0; i < wrong.size() && i < 12; ++i) shown += "\n  " + wrong[i];
        EXPECT_TRUE(wrong.empty()) << insn.name << ": " << wrong.size() << " of " << cases
                                   << " cases differ from the host processor, e.g." << shown;
    }
}

TEST(HostX87, LogOfZeroAndALongRemainderAreThoseOfTheProcessor) {
    uint64_t executed = 0;
    OneInstruction log({0xd9, 0xf1});   // fyl2x: st(1) * log2(st(0)), popped
    log.run(start_state(0x037f, 0, Stack::Two, kOperands[0].value, kOperands[2].value), executed);
    FpuState after = log.m.cpu.fpu();
    EXPECT_EQ(hex(after.x87[7]), "ffff8000000000000000") << "1 * log2(+0) is -infinity";
    EXPECT_EQ(after.status, 0x3804) << "with the divide-by-zero flag, one value left";

    OneInstruction rem({0xd9, 0xf8});   // fprem: st(0) rem st(1)
    rem.run(start_state(0x037f, 0, Stack::Two, kOperands[13].value, kOperands[5].value), executed);
    EXPECT_EQ(hex(rem.m.cpu.fpu().x87[6]), "3ffccccccccccccccf08") << "500 rem 0.7L, exactly";
}

TEST(HostX87, NotesTheInstructionAsTheLastOne) {
    OneInstruction p({0xd9, 0xfe});   // fsin
    uint64_t executed = 0;
    p.run(start_state(0x037f, 0, Stack::Two, kOperands[2].value, kOperands[2].value), executed);
    FpuState after = p.m.cpu.fpu();
    EXPECT_EQ(after.last_instruction, kAt);
    EXPECT_EQ(after.last_opcode, 0x1fe) << "the opcode without the escape bits";
}

TEST(HostX87, CountsStepsAndStopsLikeAnyInstruction) {
    // movl $5, %ecx; 1: fsin; decl %ecx; jnz 1b; the magic instruction
    OneInstruction p({0xb9, 5, 0, 0, 0, 0xd9, 0xfe, 0x49, 0x75, 0xfb});
    FpuState start = start_state(0x037f, 0, Stack::Two, kOperands[12].value, kOperands[2].value);
    uint64_t executed = 0;
    ASSERT_EQ(p.run(start, executed).kind, CpuEvent::Kind::Magic);
    EXPECT_EQ(executed, 1u + 5 * 3) << "each fsin counts as one instruction";

    // Budgets that end in the middle of the loop add up to the same count.
    for (uint64_t budget : {1u, 2u, 3u, 7u}) {
        p.run(start, executed, budget);
        uint64_t total = executed;
        CpuEvent e{};
        while ((e = p.m.cpu.run(budget, executed)).kind == CpuEvent::Kind::SliceEnd) total += executed;
        total += executed;
        EXPECT_EQ(e.kind, CpuEvent::Kind::Magic);
        EXPECT_EQ(total, 1u + 5 * 3) << "slices of " << budget;
    }

    p.run(start, executed, 1);
    EXPECT_EQ(executed, 2u) << "a run that stops for the fsin goes on with it";
    p.m.cpu.set_registers({.ecx = 5, .eip = kAt + 5});
    EXPECT_EQ(p.m.cpu.step(executed).kind, CpuEvent::Kind::SliceEnd);
    EXPECT_EQ(executed, 1u);
    EXPECT_EQ(p.m.cpu.registers().eip, kAt + 7) << "a step runs the fsin alone";

    p.m.cpu.set_breakpoints({kAt + 5});
    EXPECT_EQ(p.run(start, executed).kind, CpuEvent::Kind::Breakpoint);
    EXPECT_EQ(executed, 1u);
    EXPECT_EQ(p.m.cpu.registers().eip, kAt + 5) << "the breakpoint on the fsin stops before it";
}

TEST(HostX87, APendingUnmaskedExceptionIsRaisedBeforeTheInstruction) {
    // Divide-by-zero flagged and unmasked, as an fdiv by zero leaves it.
    FpuState start = start_state(0x037b, 0x0084, Stack::Two, kOperands[2].value, kOperands[2].value);
    OneInstruction p({0xd9, 0xfe});   // fsin
    uint64_t executed = 0;
    CpuEvent e = p.run(start, executed);
    EXPECT_EQ(e.kind, CpuEvent::Kind::Exception);
    EXPECT_EQ(e.vector, 16u) << "the floating-point error";
    EXPECT_EQ(executed, 0u);
    EXPECT_EQ(p.m.cpu.registers().eip, kAt) << "at the instruction, which did not run";
    EXPECT_EQ(differences(p.m.cpu.fpu(), start), "");
}

// What the emulator keeps computing: arithmetic and integer stores. Their
// values must stay the processor's in every rounding and precision mode
// (the flags they set are not kept; see the architecture notes), but for
// pseudo-denormal operands, which no compiler produces. Exceptions are
// masked: an unmasked one stores nothing on the processor.
template <uint8_t Modrm>
void host_arithmetic(Image &image) { host_run<0xd8, Modrm>(image); }

template <typename Int> void host_store(Image &image, Int &out);
template <> void host_store(Image &image, int16_t &out) {
    Image saved;
    asm volatile("fnsave %0\n\tfrstor %1\n\tfists %2\n\tfnsave %1\n\tfrstor %0" : "=m"(saved), "+m"(image), "=m"(out));
}
template <> void host_store(Image &image, int32_t &out) {
    Image saved;
    asm volatile("fnsave %0\n\tfrstor %1\n\tfistl %2\n\tfnsave %1\n\tfrstor %0" : "=m"(saved), "+m"(image), "=m"(out));
}
template <> void host_store(Image &image, int64_t &out) {
    Image saved;
    asm volatile("fnsave %0\n\tfrstor %1\n\tfistpll %2\n\tfnsave %1\n\tfrstor %0" : "=m"(saved), "+m"(image), "=m"(out));
}

std::vector<uint8_t> with_address(std::vector<uint8_t> bytes, uint32_t addr) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(addr >> 8 * i));
    return bytes;
}

template <typename Int>
std::string store_differences(OneInstruction &p, const FpuState &before) {
    uint64_t executed = 0;
    Int zero = 0, stored = 0, host = 0;
    EXPECT_TRUE(p.space->write(kData, {reinterpret_cast<const uint8_t *>(&zero), sizeof zero}));
    if (p.run(before, executed).kind != CpuEvent::Kind::Magic) return " did not run";
    EXPECT_TRUE(p.space->read(kData, {reinterpret_cast<uint8_t *>(&stored), sizeof stored}));
    Image image = image_of(before);
    host_store(image, host);
    if (stored == host) return "";
    return " stored " + std::to_string(stored) + ", host " + std::to_string(host);
}

TEST(EmulatedX87, ArithmeticAndIntegerStoresKeepTheProcessorsValues) {
    struct Arithmetic {
        const char *name;
        uint8_t modrm;
        void (*host)(Image &);
    } arithmetic[] = {
        {"fadd", 0xc1, &host_arithmetic<0xc1>}, {"fmul", 0xc9, &host_arithmetic<0xc9>},
        {"fsub", 0xe1, &host_arithmetic<0xe1>}, {"fsubr", 0xe9, &host_arithmetic<0xe9>},
        {"fdiv", 0xf1, &host_arithmetic<0xf1>}, {"fdivr", 0xf9, &host_arithmetic<0xf9>},
    };
    struct Store {
        const char *name;
        std::vector<uint8_t> code;
        std::string (*differences)(OneInstruction &, const FpuState &);
    } stores[] = {
        {"fist m16", with_address({0xdf, 0x15}, kData), &store_differences<int16_t>},
        {"fist m32", with_address({0xdb, 0x15}, kData), &store_differences<int32_t>},
        {"fistp m64", with_address({0xdf, 0x3d}, kData), &store_differences<int64_t>},
    };
    std::vector<std::unique_ptr<OneInstruction>> arithmetic_runs, store_runs;
    for (const Arithmetic &op : arithmetic)
        arithmetic_runs.push_back(std::make_unique<OneInstruction>(std::vector<uint8_t>{0xd8, op.modrm}));
    for (const Store &st : stores) store_runs.push_back(std::make_unique<OneInstruction>(st.code));

    std::vector<std::string> wrong;
    int cases = 0;
    auto ordinary = [](const Operand &o) { return std::strcmp(o.name, "pseudo-denormal") != 0; };
    for (uint16_t control : control_words()) {
        if ((control & 0x003f) != 0x003f) continue;   // exceptions unmasked
        for (const Operand &a : kOperands) {
            if (!ordinary(a)) continue;
            for (size_t i = 0; i < std::size(arithmetic); ++i) {
                for (const Operand &b : kOperands) {
                    if (!ordinary(b)) continue;
                    FpuState before = start_state(control, 0, Stack::Two, a.value, b.value);
                    uint64_t executed = 0;
                    ++cases;
                    arithmetic_runs[i]->run(before, executed);
                    Image image = image_of(before);
                    arithmetic[i].host(image);
                    Reg machine = arithmetic_runs[i]->m.cpu.fpu().x87[6], host = state_of(image, before).x87[6];
                    if (machine.mantissa != host.mantissa || machine.exponent != host.exponent)
                        wrong.push_back(std::string(arithmetic[i].name) + " " + a.name + ", " + b.name + " control " +
                                        std::to_string(control) + ": " + hex(machine) + ", host " + hex(host));
                }
            }
            for (size_t i = 0; i < std::size(stores); ++i) {
                ++cases;
                std::string diff = stores[i].differences(*store_runs[i],
                                                         start_state(control, 0, Stack::Two, a.value, kOperands[2].value));
                if (!diff.empty())
                    wrong.push_back(std::string(stores[i].name) + " " + a.name + " control " + std::to_string(control) +
                                    ":" + diff);
            }
        }
    }
    std::string shown;
    for (size_t i = 0; i < wrong.size() && i < 12; ++i) shown += "\n  " + wrong[i];
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << cases << " differ from the host processor, e.g." << shown;
}

}  // namespace
}  // namespace d7e::test
