// The x87 instructions the machine computes on the host's own x87 rather
// than in the emulator, whose software floating point gives the
// transcendental ones (f2xm1, fyl2x, fyl2xp1, fpatan, fsin, fcos, fptan,
// fsincos) only to double precision and the partial remainders (fprem,
// fprem1) inexactly. The host is an x86 processor, so running the very
// instruction there over the thread's x87 state gives the processor's
// bit-exact results, condition codes and exception flags.
//
// Only register forms D9 E0-FF are taken (see computed_on_host): besides
// those, ftst, fxam, the constants and fxtract, fsqrt, frndint and fscale,
// whose flags (denormal, precision, condition codes) or, for fxam on an
// unnormal and the constants in other rounding modes, results the emulator
// gets wrong too. None of them touches memory, so none can fault on an
// address, and an unmasked exception they raise is left pending in the
// status word, as on the processor, for the next x87 instruction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"

namespace d7e {

// The length of a host x87 instruction, 2.
constexpr uint32_t kHostX87Length = 2;
// The exception a pending unmasked x87 exception raises (#MF).
constexpr uint32_t kFloatingPointError = 16;

// Whether the instruction of size bytes at bytes is one the host computes.
bool is_host_x87_instruction(const uint8_t *bytes, size_t size);

// Runs the host x87 instruction bytes (is_host_x87_instruction) at eip
// over state, as the processor would: registers, tags, status and the
// last instruction pointer and opcode. false, and state untouched, when an
// unmasked exception is pending already: the processor raises
// kFloatingPointError before the instruction runs.
bool run_on_host_x87(const uint8_t *bytes, uint32_t eip, FpuState &state);

}  // namespace d7e
