// The i386 register file as gdb numbers it, and the target description
// that tells gdb so: the general and segment registers, the x87 stack and
// its control registers, the SSE registers. Values travel as bytes in
// target (little-endian) order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cpu.h"

namespace d7e {

constexpr int kGdbRegisterCount = 41;   // eax ... gs, st0-7, fctrl ... fop, xmm0-7, mxcsr
constexpr int kGdbGeneralRegisters = 16;  // eax ... eflags, cs ... gs

// The target description gdb reads as target.xml.
const std::string &i386_target_xml();

// Register n's bytes; empty when there is no register n.
std::vector<uint8_t> read_gdb_register(int n, const Registers &regs, const FpuState &fpu);
// All registers in order, as the 'g' packet carries them.
std::vector<uint8_t> read_gdb_registers(const Registers &regs, const FpuState &fpu);
// Stores bytes into register n: the general registers, eip and eflags
// change; a segment register only accepts the value it has (the segments
// are fixed); the x87 and SSE registers are refused. False when refused.
bool write_gdb_register(int n, const std::vector<uint8_t> &bytes, Registers &regs);

}  // namespace d7e
