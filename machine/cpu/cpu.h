// The machine's one emulated 32-bit x86 processor, running user code at
// CPL 3: it runs, steps and watches. The CPU emulator stays behind it, in
// the Engine (engine.h): the kernel sees registers, the pages the
// processor may touch and the events that end a run (cpu_types.h). Every task runs on it: threads switch by saving and restoring
// Registers and FpuState, tasks by attaching their address space as well.
// Translated code belongs to physical frames, so tasks that share a
// program's frames share its translations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cpu/block_sink.h"
#include "cpu/cpu_types.h"

namespace d7e {

class Engine;
struct RunExit;

class Cpu {
public:
    // A processor whose physical memory is the bytes bytes at host, at
    // physical address physical_base; user code runs in
    // [user_base, user_top).
    Cpu(uint8_t *host, uint64_t physical_base, uint64_t bytes, uint32_t user_base,
        uint32_t user_top, bool (*is_kernel_vector)(uint32_t));
    ~Cpu();
    Cpu(const Cpu &) = delete;
    Cpu &operator=(const Cpu &) = delete;

    // The address space the next runs see; switching to another one makes
    // the processor forget the pages of the previous one.
    void attach(PageAccess &pages);
    // Lets go of pages if they are attached (they are going away).
    void detach(const PageAccess &pages);
    // Forgets what the processor knows of the pages of space, if it is
    // attached: call after a mapping shrinks or moves to another frame.
    void flush(const PageAccess &space);
    // Drops every translation of code from the frame at physical: call
    // when its bytes change behind the processor's back or it is freed.
    void drop_translations(uint64_t physical);

    Registers registers() const;
    void set_registers(const Registers &regs);

    // The x87 and SSE registers. The engine holds one set; the kernel
    // swaps it when another thread of the task runs.
    FpuState fpu() const;
    void set_fpu(const FpuState &state);

    // Runs the loaded registers until an event or until budget
    // instructions have executed; executed tells how many did.
    CpuEvent run(uint64_t budget, uint64_t &executed);

    // --- What a debugger needs, and all of it: three calls. ---
    // run() stops with a Breakpoint event, eip at the address and nothing
    // of that instruction executed, whenever an instruction at one of these
    // addresses is about to run (the first of the run too). Guest memory
    // is never patched, so the program reads its own bytes. Replaces the
    // previous set; the same set again costs nothing, an empty one nothing
    // at run time.
    void set_breakpoints(const std::vector<uint32_t> &addresses);
    // Executes exactly one instruction, breakpoints ignored. The event is
    // the instruction's own (Trap, Exception, Magic) or SliceEnd when it
    // simply ran; executed is 1 when it ran, 0 when it did not.
    CpuEvent step(uint64_t &executed);
    // run() and step() stop with a Watchpoint event, right after the
    // instruction, when an instruction reads or writes a watched range as
    // its watch asks (the processor's own accesses; the kernel's writes
    // into the task do not count). Pages that hold a watched range are
    // kept out of the processor's TLB for those accesses, so each one
    // stops the run, and the instruction then runs alone with the
    // watchpoints out of its way: code touching them runs far slower, the
    // rest at full speed. Replaces the previous set; the same set again
    // costs nothing.
    void set_watchpoints(const std::vector<Watch> &watches);

    // Tells sink about every block of user code that runs, and about the
    // instructions of every run, from the next run on (nullptr: no one).
    // Translated code is dropped so that the sink's hook takes effect.
    void set_block_sink(BlockSink *sink);

    // The first instruction of bytes, which lie at address at, as the
    // processor's disassembler reads it; nothing when they hold none.
    std::optional<DecodedInstruction> decode_instruction(uint32_t at, std::span<const uint8_t> bytes) const;

    // The address of every instruction in bytes, which lie at address at,
    // as the processor's disassembler reads them (see CodeBlocks).
    std::vector<uint32_t> instruction_starts(uint32_t at, std::span<const uint8_t> bytes) const;

    // Whether the instruction at the start of bytes, at address at, ends
    // the emulator's translation block, after which a run may end.
    bool ends_translation_block(uint32_t at, std::span<const uint8_t> bytes) const;

private:
    CpuEvent execute(uint64_t budget, bool one, uint64_t &executed);
    CpuEvent event_of(const RunExit &exit);
    CpuEvent pass_watched_instruction(const RunExit &watched, uint64_t &ran);
    CpuEvent pass_host_x87(uint32_t eip, uint64_t &ran);

    std::unique_ptr<Engine> engine_;
};

}  // namespace d7e
