// The chain of calls that led to an address, named from the program's
// symbols and debug information: what a crash report shows after the
// faulting instruction, and a stuck thread's line after its eip. Frames
// are unwound with the call-frame information where the program has it,
// with the frame pointers otherwise; code the compiler inlined shows as
// the functions it came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "memory/guest_memory.h"
#include "symbols/program_symbols.h"

namespace d7e {

// The most frames a walk goes through; a deeper stack ends its chain
// with "<- ...".
constexpr size_t kMaxWalkedFrames = 1024;
// The most entries a chain names (a run of one repeated frame, folded to
// "frame ×N", is one entry).
constexpr size_t kMaxChainEntries = 12;

// The code addresses of the innermost frames: regs.eip first, then each
// caller's return address, at most max of them. Each frame is unwound by
// the call-frame information at its address or, without any, by the
// frame pointer: [ebp] is the caller's ebp and [ebp+4] the return
// address, except at a function's first instruction and right after its
// push of ebp, where the return address is found from esp. The walk stops
// at a zero or unreadable return address, or a stack that does not climb.
std::vector<uint32_t> walk_frames(const ProgramSymbols &symbols, const Registers &regs,
                                  const GuestMemory &memory, size_t max = kMaxWalkedFrames);

// "in sum_list (crash.cpp:5) <- process (crash.cpp:11) <- main (crash.cpp:17)
// <- program_entry (entry.cpp:16)"; repeated frames folded
// ("eat_stack (hogframes.cpp:26) ×8"). Empty when not even the faulting
// address has a symbol; a frame without one ends the chain.
std::string describe_call_chain(const ProgramSymbols &symbols, const Registers &regs,
                                const GuestMemory &memory);

}  // namespace d7e
