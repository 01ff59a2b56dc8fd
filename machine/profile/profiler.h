// The profiler: exact instruction counts of every program the machine
// runs, per instruction address (so per source line and per function),
// and the call stacks they were spent under, taken with the crash
// reports' frame walk at a fixed spacing of instructions. A stack holds
// every instruction from its sample to the next one of the same thread,
// so the stacks add up to the exact count too; with a spacing of 1 every
// block is a sample and the stacks are exact as well. System calls add
// "[sys] NAME" frames under their caller, costed in the virtual clock's
// instructions and ticks that passed until the caller ran again.
//
// Everything the profiler records is deterministic: two runs of the
// same programs on the virtual clock give the same profile.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cpu/block_sink.h"
#include "cpu/cpu.h"
#include "memory/guest_memory.h"
#include "store/program_store.h"
#include "symbols/program_symbols.h"

namespace d7e {

// What one system call cost, summed over its calls from one stack.
struct SystemCallCost {
    uint64_t calls = 0;
    uint64_t clock = 0;   // instructions of the virtual clock until the caller ran again
    uint64_t ticks = 0;   // clock ticks in that time
};

// Everything recorded of one program (all its tasks together).
struct ProgramProfile {
    std::string name;
    std::unique_ptr<ProgramSymbols> symbols;   // null: the store cannot say
    struct Block {
        std::vector<uint32_t> instructions;    // the address of each
        uint64_t runs = 0;                     // times it ran whole
    };
    std::unordered_map<uint64_t, Block> blocks;   // by start << 32 | size
    // Instructions of blocks cut short, by address.
    std::unordered_map<uint32_t, uint64_t> partial;
    // Code addresses, innermost first (the first one an instruction's own,
    // the rest return addresses), and the instructions spent under them.
    std::map<std::vector<uint32_t>, uint64_t> stacks;
    // The caller's stack as above, and the call's name.
    std::map<std::pair<std::vector<uint32_t>, std::string>, SystemCallCost> system_calls;
    uint64_t instructions = 0;

    // The exact instruction count of every address that ran.
    std::unordered_map<uint32_t, uint64_t> per_address() const;
};

class Profiler : public BlockSink {
public:
    // spacing: instructions between stack samples (1: every block); cpu
    // decodes each block's instructions the first time it runs.
    Profiler(const ProgramStore &store, uint64_t spacing, const Cpu &cpu);

    // The thread tid of the program runs on memory from now on; clock is
    // the virtual clock in instructions. The same thread and program again
    // go on as they were.
    void enter(int tid, const std::string &program, const GuestMemory &memory, uint64_t clock,
               uint64_t tick);
    // The thread stops running (another may follow).
    void leave();
    // The running thread traps into system call name with registers regs
    // (eip past the trap); stub_esp: where the stack pointer stood when
    // the stub that made the call was entered, if it was one (0 if not).
    void system_call(const char *name, const Registers &regs, uint64_t clock, uint64_t tick);
    // The running thread's system call has returned to it.
    void system_call_returned(uint64_t clock, uint64_t tick);

    // BlockSink
    bool block(uint32_t at, uint32_t size) override;
    void frame_registers(uint32_t ebp, uint32_t esp) override;
    void run_ended(uint64_t executed) override;

    // The programs in the order they first ran.
    const std::vector<std::unique_ptr<ProgramProfile>> &programs() const { return programs_; }
    uint64_t spacing() const { return spacing_; }
    // Instructions by which the profile's counts and the processor's
    // differ, either way (0 unless something is wrong).
    uint64_t unaccounted() const { return unaccounted_; }

private:
    ProgramProfile &program(const std::string &name);
    ProgramProfile::Block &find_block(uint32_t at, uint32_t size);
    void charge(uint64_t instructions);
    void close_sample();
    void close_system_call(int tid, uint64_t clock, uint64_t tick);
    std::vector<uint32_t> walk(const Registers &regs) const;

    const ProgramStore &store_;
    uint64_t spacing_;
    const Cpu &cpu_;
    std::vector<std::unique_ptr<ProgramProfile>> programs_;
    std::map<std::string, ProgramProfile *> by_name_;

    // The running thread.
    int tid_ = 0;
    ProgramProfile *current_ = nullptr;
    const GuestMemory *memory_ = nullptr;
    // The block that started last in this run, whether it ran whole not
    // yet known, and the instructions of the run before it.
    ProgramProfile::Block *pending_ = nullptr;
    uint32_t pending_at_ = 0;
    uint64_t run_counted_ = 0;
    uint64_t unaccounted_ = 0;
    // Sampling: every instruction counted, when the next sample is due,
    // the stack of the last one and the instructions spent under it.
    uint64_t counted_ = 0;
    uint64_t next_sample_ = 0;
    bool need_sample_ = true;
    uint32_t sample_at_ = 0;
    std::vector<uint32_t> stack_;
    uint64_t stack_instructions_ = 0;
    // System calls that have not returned yet, by thread.
    struct OpenCall {
        ProgramProfile *program;
        std::vector<uint32_t> stack;
        std::string name;
        uint64_t clock;
        uint64_t tick;
    };
    std::map<int, OpenCall> open_calls_;
    // A direct-mapped cache in front of the current program's blocks.
    struct CacheSlot {
        uint64_t key = ~0ull;
        ProgramProfile *program = nullptr;
        ProgramProfile::Block *block = nullptr;
    };
    std::vector<CacheSlot> cache_;
};

}  // namespace d7e
