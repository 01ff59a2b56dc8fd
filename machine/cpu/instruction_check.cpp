// Recognises, from its bytes, an instruction that user code may not run.
// The emulator does not fault reliably on privileged or undefined
// instructions at CPL 3, so the machine raises the fault a real processor
// would before such an instruction executes. Segment register loads and
// descriptor-table probes are refused too: the descriptor table is not
// reachable from user mode here, and no program needs them. Time-stamp and
// random-number instructions are refused so that runs stay repeatable.
#include "cpu/cpu.h"

#include <d7e/ureg.h>

namespace d7e {
namespace {

constexpr int kAllowed = -1;
constexpr int kInvalidOpcode = D7E_EXC_INVALID_OP;
constexpr int kProtection = D7E_EXC_PROTECTION;

bool is_prefix(uint8_t b) {
    switch (b) {
    case 0x26: case 0x2e: case 0x36: case 0x3e: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xf0: case 0xf2: case 0xf3:
        return true;
    default:
        return false;
    }
}

int modrm_reg(uint8_t modrm) { return (modrm >> 3) & 7; }
bool modrm_is_register(uint8_t modrm) { return (modrm >> 6) == 3; }

int classify_two_byte(const uint8_t *op, size_t left) {
    if (left < 1) return kAllowed;
    uint8_t b = op[0];
    uint8_t modrm = left >= 2 ? op[1] : 0;
    switch (b) {
    case 0x00:  // sldt/str are harmless; lldt/ltr and the verifiers are not
        return modrm_reg(modrm) <= 1 ? kAllowed
             : modrm_reg(modrm) <= 5 ? kProtection : kInvalidOpcode;
    case 0x01:
        if (modrm_is_register(modrm)) {
            if (modrm_reg(modrm) == 4) return kAllowed;             // smsw reg
            if (modrm_reg(modrm) == 6) return kProtection;          // lmsw reg
            if (modrm == 0xf9) return kProtection;                  // rdtscp
            return kInvalidOpcode;                                   // monitor, swapgs, ...
        }
        switch (modrm_reg(modrm)) {
        case 0: case 1: case 4: return kAllowed;                    // sgdt, sidt, smsw
        case 5: return kInvalidOpcode;
        default: return kProtection;                                // lgdt, lidt, lmsw, invlpg
        }
    case 0x02: case 0x03:                                           // lar, lsl
    case 0x06:                                                      // clts
    case 0x08: case 0x09:                                           // invd, wbinvd
    case 0x20: case 0x21: case 0x22: case 0x23:                     // mov cr/dr
    case 0x30: case 0x31: case 0x32: case 0x33:                     // wrmsr rdtsc rdmsr rdpmc
    case 0x34: case 0x35:                                           // sysenter, sysexit
    case 0xa1: case 0xa9:                                           // pop fs, pop gs
    case 0xb2: case 0xb4: case 0xb5:                                // lss, lfs, lgs
        return kProtection;
    case 0x04: case 0x05: case 0x07: case 0x0a: case 0x0b: case 0x0c:
    case 0x0e: case 0x0f: case 0x24: case 0x25: case 0x26: case 0x27:
    case 0x36: case 0x37: case 0x39: case 0x3b: case 0x3c: case 0x3d:
    case 0x3e: case 0x3f: case 0x78: case 0x79: case 0xaa: case 0xb9:
    case 0xff:
        return kInvalidOpcode;                                      // ud2, ud0, ud1, syscall, ...
    case 0xc7:                                                      // rdrand, rdseed
        return modrm_is_register(modrm) && modrm_reg(modrm) >= 6 ? kInvalidOpcode : kAllowed;
    default:
        return kAllowed;
    }
}

}  // namespace

int classify_instruction(const uint8_t *bytes, size_t size, bool (*is_kernel_vector)(uint32_t)) {
    size_t i = 0;
    while (i < size && is_prefix(bytes[i])) ++i;
    if (i >= size) return kAllowed;
    uint8_t op = bytes[i];
    size_t left = size - i - 1;
    const uint8_t *rest = bytes + i + 1;
    switch (op) {
    case 0xf4:                                  // hlt
    case 0xfa: case 0xfb:                       // cli, sti
    case 0xe4: case 0xe5: case 0xe6: case 0xe7: // in, out
    case 0xec: case 0xed: case 0xee: case 0xef:
    case 0x6c: case 0x6d: case 0x6e: case 0x6f: // ins, outs
    case 0xf1:                                  // icebp
    case 0x8e:                                  // mov sreg, r/m
    case 0x07: case 0x17: case 0x1f:            // pop es/ss/ds
    case 0xc4: case 0xc5:                       // les, lds
    case 0xea: case 0x9a:                       // far jmp, far call
    case 0xca: case 0xcb: case 0xcf:            // far ret, iret
        return kProtection;
    case 0xcd:                                  // int N: only the kernel's vectors
        if (left < 1) return kAllowed;
        return is_kernel_vector(rest[0]) ? kAllowed : kProtection;
    case 0xff:                                  // far call/jmp through memory
        if (left < 1) return kAllowed;
        return modrm_reg(rest[0]) == 3 || modrm_reg(rest[0]) == 5 ? kProtection : kAllowed;
    case 0x0f:
        return classify_two_byte(rest, left);
    default:
        return kAllowed;
    }
}

}  // namespace d7e
