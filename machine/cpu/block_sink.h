// What a profiler sees of the processor: every block of the program's own
// code as it starts, the frame registers when it asks for them, and how
// many instructions each run executed in all (the last block of a run may
// have been cut short by a fault, a trap or the end of the budget). The
// processor calls a sink only while one is attached (Cpu::set_block_sink),
// through a hook of its own, so a machine that does not profile pays
// nothing.
#pragma once

#include <cstdint>

namespace d7e {

class BlockSink {
public:
    virtual ~BlockSink() = default;
    // A block of size bytes at at is about to run. True asks for the frame
    // registers at its start (frame_registers, called right after).
    virtual bool block(uint32_t at, uint32_t size) = 0;
    virtual void frame_registers(uint32_t ebp, uint32_t esp) = 0;
    // The run since the previous call executed this many instructions.
    virtual void run_ended(uint64_t executed) = 0;
};

}  // namespace d7e
