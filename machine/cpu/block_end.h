// Whether an instruction ends the emulator's translation block, so that
// the instruction after it starts a new one. A run's budget is looked at
// where a block starts, so a run (and a time slice) ends only there; the
// kernel uses this to end a slice that a debugger stepped through at the
// same instruction as a run that was never stepped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace d7e {

// bytes: the instruction and whatever follows it (up to 15 bytes are
// looked at). False for bytes that do not decode. decoder: the
// processor's disassembler (CodeBlocks'), with its details turned on;
// the kernel asks through Cpu::ends_translation_block.
bool ends_translation_block(size_t decoder, const uint8_t *bytes, size_t size, uint32_t address);

}  // namespace d7e
