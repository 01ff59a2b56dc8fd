// The instructions after which the emulator's translator starts a new
// block (its i386 front end): every control transfer (jumps taken or not,
// calls, returns, interrupts), a repeated string instruction (each round
// is a block of its own), and those that change what the next
// instructions are translated for: popf, sti, pause, hlt and loads of the
// ES, SS and DS segment registers.
#include "cpu/block_end.h"

#include <capstone/capstone.h>

#include <algorithm>

namespace d7e {
namespace {

bool is_string_instruction(unsigned id) {
    switch (id) {
    case X86_INS_MOVSB: case X86_INS_MOVSW: case X86_INS_MOVSD:
    case X86_INS_STOSB: case X86_INS_STOSW: case X86_INS_STOSD:
    case X86_INS_LODSB: case X86_INS_LODSW: case X86_INS_LODSD:
    case X86_INS_CMPSB: case X86_INS_CMPSW: case X86_INS_CMPSD:
    case X86_INS_SCASB: case X86_INS_SCASW: case X86_INS_SCASD:
    case X86_INS_INSB: case X86_INS_INSW: case X86_INS_INSD:
    case X86_INS_OUTSB: case X86_INS_OUTSW: case X86_INS_OUTSD:
        return true;
    default:
        return false;
    }
}

bool is_block_segment(x86_reg reg) { return reg == X86_REG_ES || reg == X86_REG_SS || reg == X86_REG_DS; }

// A load of ES, SS or DS: mov to it, pop it, or lds, les, lss.
bool loads_block_segment(const cs_insn &insn) {
    const cs_x86 &x86 = insn.detail->x86;
    switch (insn.id) {
    case X86_INS_LDS: case X86_INS_LES: case X86_INS_LSS:
        return true;
    case X86_INS_MOV:
    case X86_INS_POP:
        return x86.op_count > 0 && x86.operands[0].type == X86_OP_REG && is_block_segment(x86.operands[0].reg);
    default:
        return false;
    }
}

}  // namespace

bool ends_translation_block(size_t decoder, const uint8_t *bytes, size_t size, uint32_t address) {
    cs_insn *insn = nullptr;
    size_t n = cs_disasm(csh(decoder), bytes, std::min<size_t>(size, 15), address, 1, &insn);
    if (n == 0) return false;
    const cs_insn &i = insn[0];
    bool ends = false;
    for (uint8_t g = 0; g < i.detail->groups_count; ++g) {
        uint8_t group = i.detail->groups[g];
        ends |= group == CS_GRP_JUMP || group == CS_GRP_CALL || group == CS_GRP_RET || group == CS_GRP_INT ||
                group == CS_GRP_IRET;
    }
    uint8_t rep = i.detail->x86.prefix[0];
    bool repeated = rep == X86_PREFIX_REP || rep == X86_PREFIX_REPE || rep == X86_PREFIX_REPNE;
    ends |= repeated && is_string_instruction(i.id);
    ends |= i.id == X86_INS_POPF || i.id == X86_INS_POPFD || i.id == X86_INS_STI || i.id == X86_INS_HLT ||
            i.id == X86_INS_PAUSE;
    ends |= loads_block_segment(i);
    cs_free(insn, n);
    return ends;
}

}  // namespace d7e
