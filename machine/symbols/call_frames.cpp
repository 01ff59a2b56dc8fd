// Unwinding one frame with the program's call-frame information (the
// .debug_frame that -g emits, or .eh_frame): the rule for the canonical
// frame address and for each register at pc, evaluated over the frame's
// registers and the stack. Only the few expression operations those rules
// use are evaluated; anything else means the information cannot be
// followed here, and the caller falls back to the frame pointers.
#include <dwarf.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "symbols/elf_handles.h"

namespace d7e {
namespace {

// The result of a location expression over the frame: the address a
// register is saved at or, when the expression ends in DW_OP_stack_value
// (*is_value), the register's value itself.
std::optional<uint32_t> evaluate(const Dwarf_Op *ops, size_t count, const FrameRegisters &frame,
                                 std::optional<uint32_t> cfa, const WordReader &read_word,
                                 bool *is_value = nullptr) {
    std::vector<uint32_t> stack;
    auto pop = [&](uint32_t &v) {
        if (stack.empty()) return false;
        v = stack.back();
        stack.pop_back();
        return true;
    };
    for (size_t i = 0; i < count; ++i) {
        const Dwarf_Op &op = ops[i];
        uint8_t atom = op.atom;
        uint32_t a = 0, b = 0;
        if (atom >= DW_OP_breg0 && atom <= DW_OP_breg31) {
            int reg = atom - DW_OP_breg0;
            if (reg >= FrameRegisters::kCount || !frame.known[reg]) return std::nullopt;
            stack.push_back(frame.value[reg] + uint32_t(op.number));
        } else if (atom >= DW_OP_lit0 && atom <= DW_OP_lit31) {
            stack.push_back(atom - DW_OP_lit0);
        } else {
            switch (atom) {
            case DW_OP_call_frame_cfa:
                if (!cfa) return std::nullopt;
                stack.push_back(*cfa);
                break;
            case DW_OP_bregx:
                if (op.number >= FrameRegisters::kCount || !frame.known[op.number]) return std::nullopt;
                stack.push_back(frame.value[op.number] + uint32_t(op.number2));
                break;
            case DW_OP_const1u: case DW_OP_const1s: case DW_OP_const2u: case DW_OP_const2s:
            case DW_OP_const4u: case DW_OP_const4s: case DW_OP_constu: case DW_OP_consts:
                stack.push_back(uint32_t(op.number));
                break;
            case DW_OP_plus_uconst:
                if (!pop(a)) return std::nullopt;
                stack.push_back(a + uint32_t(op.number));
                break;
            case DW_OP_plus: case DW_OP_minus:
                if (!pop(b) || !pop(a)) return std::nullopt;
                stack.push_back(atom == DW_OP_plus ? a + b : a - b);
                break;
            case DW_OP_deref:
                if (!pop(a) || !read_word(a, b)) return std::nullopt;
                stack.push_back(b);
                break;
            case DW_OP_stack_value:
                if (is_value) *is_value = true;
                break;
            default:
                return std::nullopt;
            }
        }
    }
    if (stack.empty()) return std::nullopt;
    return stack.back();
}

Dwarf_CFI *call_frame_information(Dwarf *dwarf, Elf *elf) {
    Dwarf_CFI *cfi = dwarf ? dwarf_getcfi(dwarf) : nullptr;
    return cfi ? cfi : dwarf_getcfi_elf(elf);
}

}  // namespace

std::optional<FrameRegisters> ProgramSymbols::caller_of(uint32_t pc, const FrameRegisters &frame,
                                                        const WordReader &read_word) const {
    Dwarf_CFI *cfi = call_frame_information(handles_->dwarf, handles_->elf);
    Dwarf_Frame *rules = nullptr;
    if (!cfi || dwarf_cfi_addrframe(cfi, pc, &rules) != 0) return std::nullopt;
    std::optional<FrameRegisters> caller;
    Dwarf_Op *ops = nullptr;
    size_t count = 0;
    std::optional<uint32_t> cfa;
    if (dwarf_frame_cfa(rules, &ops, &count) == 0)
        cfa = evaluate(ops, count, frame, std::nullopt, read_word);
    if (cfa) {
        caller = FrameRegisters{};
        // The caller's stack pointer is the frame address unless a rule
        // says otherwise.
        caller->set(FrameRegisters::kEsp, *cfa);
        bool followed = true;   // the return address: found, or undefined (the stack ends)
        for (int reg = 0; reg < FrameRegisters::kCount; ++reg) {
            Dwarf_Op own[3];
            if (dwarf_frame_register(rules, reg, own, &ops, &count) != 0) {
                followed &= reg != FrameRegisters::kEip;
                continue;   // left unknown
            }
            if (count == 0) {
                // No operations and no array: the same value as in this
                // frame; no operations in own: undefined.
                if (!ops && frame.known[reg]) caller->set(reg, frame.value[reg]);
                else if (reg != FrameRegisters::kEsp) caller->known[reg] = false;
                continue;
            }
            bool is_value = false;
            std::optional<uint32_t> v = evaluate(ops, count, frame, cfa, read_word, &is_value);
            uint32_t word = 0;
            if (v && !is_value && !read_word(*v, word)) v.reset();   // saved at *v
            else if (v && !is_value) v = word;
            if (v) caller->set(reg, *v);
            else caller->known[reg] = false;
            followed &= v || reg != FrameRegisters::kEip;
        }
        if (!followed) caller.reset();
    }
    std::free(rules);
    return caller;
}

}  // namespace d7e
