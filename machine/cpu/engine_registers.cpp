// The engine's registers: the ten user registers kept after a run, and
// the x87 and SSE state.
#include "cpu/engine.h"

#include "cpu/uc_registers.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace d7e {

namespace {

constexpr int kRegisterIds[10] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,
                                  UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                                  UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EIP,
                                  UC_X86_REG_EFLAGS};

// The fields of Registers in the order of kRegisterIds.
std::array<uint32_t *, 10> fields(Registers &r) {
    return {&r.eax, &r.ebx, &r.ecx, &r.edx, &r.esi, &r.edi, &r.ebp, &r.esp, &r.eip, &r.eflags};
}

}  // namespace

// The engine's registers are read once after a run and kept (known_), so
// the kernel's reads cost nothing more and a write moves only the
// registers that differ from them: a system call moves its result.
Registers Engine::registers() const {
    if (!known_valid_) {
        int ids[10];
        std::copy(std::begin(kRegisterIds), std::end(kRegisterIds), ids);
        auto f = fields(known_);
        uc_reg_read_batch(uc_, ids, reinterpret_cast<void **>(f.data()), 10);
        known_valid_ = true;
    }
    return known_;
}

void Engine::set_registers(const Registers &regs) {
    Registers r = regs;
    r.eflags = (r.eflags & kUserFlagsMask) | kFlagsAlwaysSet;
    auto want = fields(r);
    auto have = fields(known_);
    for (size_t i = 0; i < want.size(); ++i)
        if (!known_valid_ || *want[i] != *have[i]) write_reg(uc_, kRegisterIds[i], *want[i]);
    known_ = r;
    known_valid_ = true;
}

FpuState Engine::fpu() const {
    FpuState f;
    f.control = read_reg16(uc_, UC_X86_REG_FPCW);
    f.status = read_reg16(uc_, UC_X86_REG_FPSW);
    f.tags = read_reg16(uc_, UC_X86_REG_FPTAG);
    f.last_opcode = read_reg16(uc_, UC_X86_REG_FOP);
    f.last_instruction = read_reg64_low(uc_, UC_X86_REG_FIP);
    f.last_operand = read_reg64_low(uc_, UC_X86_REG_FDP);
    for (int i = 0; i < 8; ++i) {
        Float80Buffer value{};
        uc_reg_read(uc_, UC_X86_REG_FP0 + i, &value);
        f.x87[i] = {value.mantissa, value.exponent};
        uc_reg_read(uc_, UC_X86_REG_XMM0 + i, f.xmm[i].data());
    }
    f.mxcsr = read_reg(uc_, UC_X86_REG_MXCSR);
    return f;
}

void Engine::set_fpu(const FpuState &f) {
    // The status word first: it holds the top of stack that the register
    // tags and the stack are seen through.
    write_reg(uc_, UC_X86_REG_FPSW, f.status);
    write_reg(uc_, UC_X86_REG_FPCW, f.control);
    for (int i = 0; i < 8; ++i) {
        Float80Buffer value{f.x87[i].mantissa, f.x87[i].exponent};
        uc_reg_write(uc_, UC_X86_REG_FP0 + i, &value);
        uc_reg_write(uc_, UC_X86_REG_XMM0 + i, f.xmm[i].data());
    }
    write_reg(uc_, UC_X86_REG_FPTAG, f.tags);
    write_reg(uc_, UC_X86_REG_FOP, f.last_opcode);
    write_reg64(uc_, UC_X86_REG_FIP, f.last_instruction);
    write_reg64(uc_, UC_X86_REG_FDP, f.last_operand);
    write_reg(uc_, UC_X86_REG_MXCSR, f.mxcsr);
}

uint32_t Engine::eip() const { return read_reg(uc_, UC_X86_REG_EIP); }

void Engine::set_eip(uint32_t eip) {
    write_reg(uc_, UC_X86_REG_EIP, eip);
    known_valid_ = false;
}

}  // namespace d7e
