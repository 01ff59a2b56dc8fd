// The chain of calls that led to an address, from the thread's frame
// pointers, named from the program's symbols: what a crash report shows
// after the faulting instruction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "memory/guest_memory.h"
#include "symbols/program_symbols.h"

namespace d7e {

// The most frames a crash report names.
constexpr size_t kMaxReportedFrames = 8;

// The code addresses of the innermost frames: regs.eip first, then each
// caller's return address, found through the saved frame pointers. The walk
// stops at a zero or unreadable frame pointer, one that does not climb the
// stack, or after max frames. At a function's first instruction, and right
// after its push of the frame pointer, the caller's address is found from
// esp instead (the frame is not set up yet).
std::vector<uint32_t> walk_frames(const ProgramSymbols &symbols, const Registers &regs,
                                  const GuestMemory &memory, size_t max = kMaxReportedFrames);

// "in crash (demo.cpp:9) <- main (demo.cpp:14) <- program_entry (entry.cpp:16)";
// empty when not even the faulting address has a symbol. Frames without a
// symbol end the chain.
std::string describe_call_chain(const ProgramSymbols &symbols, const Registers &regs,
                                const GuestMemory &memory);

}  // namespace d7e
