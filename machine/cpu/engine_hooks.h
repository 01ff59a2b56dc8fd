// What the emulator's hooks share with the engine that installs them: the
// attached pages, the decoded blocks, the run's phase and the one value
// that says how the run ended (RunExit). The hooks themselves are static
// functions the emulator calls with this record as their user data.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/block_sink.h"
#include "cpu/code_blocks.h"
#include "cpu/count_check.h"
#include "cpu/cpu_types.h"
#include "cpu/run_exit.h"
#include "cpu/watch_ranges.h"

#include <unicorn/unicorn.h>

namespace d7e {

// Physical addresses where nothing is mapped: a faulting page is pointed
// here to learn the exact address of the access.
constexpr uint64_t kProbeWindow = 1ull << 35;

// A linear page no address space has: to drop the translations of a
// frame, the emulator is asked to drop those of this page while it leads
// to that frame (it drops by linear address).
constexpr uint32_t kDropWindow = 0xffffe000;

// The ring-0 page used once, to enter user mode; unmapped right after.
constexpr uint32_t kEntryPage = 0xfffff000;

// The pages of no address space.
struct NoPages : PageAccess {
    uint32_t page_perms(uint32_t) const override { return 0; }
    PageMapping map_page(uint32_t, uint32_t) override { return {}; }
    uint64_t page_frame(uint32_t) const override { return 0; }
};
extern NoPages kNoPages;

struct EngineHooks {
    EngineHooks(uint8_t *host, uint64_t physical_base, uint64_t bytes, uint32_t user_base, uint32_t user_top,
                bool (*is_kernel_vector)(uint32_t));

    // How the current run ended. A hook ends a run by saying so once
    // (end); the first word counts, except that the fill hook's refusal of
    // a page is the emulator's own fault, which any hook's word overrides,
    // and that a block to translate again restarts the run whatever was said.
    RunExit exit;
    void end(uc_engine *uc, RunExit e);
    void refuse(RunExit e);

    // Instructions run since the budget of the run was set, as the
    // emulator counted them when it last stopped.
    uint64_t executed = 0;
    // The block whose per-instruction hooks are missing (see on_translated).
    uint32_t block_start = 0;
    uint32_t block_size = 0;
    // Where the current emulate() stops (0: nowhere): the emulator's block
    // there runs nothing.
    uint32_t until = 0;
    // What the emulator runs: the program, or one of the two runs that
    // are not its own (entering user mode; running a faulting instruction
    // again to see its address).
    enum class Running : uint8_t { Program, Entry, Probe } running = Running::Program;
    bool entering() const { return running == Running::Entry; }
    bool probing() const { return running == Running::Probe; }

    uint8_t *host;            // the physical memory
    uint64_t physical_base;
    uint32_t user_base;
    uint32_t user_top;
    PageAccess *pages = &kNoPages;
    CodeBlocks blocks;
    // For each frame, how often its translations were dropped.
    std::vector<uint32_t> drops;
    std::vector<uint8_t> scratch;
    uint64_t dropping = 0;    // the frame kDropWindow leads to, while dropping
    bool stepping = false;    // step(): breakpoints do not stop it
    // While one instruction runs: the address of the next, where the run
    // ends before any hook there has its say (0: none).
    uint32_t step_end = 0;

    // Per-instruction hooks the last block asked for (added between runs),
    // and those in place (first << 32 | last).
    std::vector<HookRange> wanted_hooks;
    std::vector<uint64_t> hooked;

    // The fault-address probe: the page it points at the probe window, and
    // the access the invalid-memory hook saw there.
    uint32_t probe_page = 0;
    bool probe_seen = false;
    uint64_t probe_address = 0;
    uint32_t probe_size = 0;

    // A debugger's watchpoints, and whether they are out of the way (while
    // an instruction that touches them runs alone).
    WatchRanges watches;
    bool watches_off = false;

    bool (*is_kernel_vector)(uint32_t);

    CountCheck check;
    BlockSink *sink = nullptr;   // a profiler, while one is attached
    // Tells the sink of the block of size bytes at at (and of the frame
    // registers, when it asks).
    void sink_block(uc_engine *uc, uint32_t at, uint32_t size);

    bool in_user_range(uint32_t at, uint32_t size) const {
        return at >= user_base && uint64_t(at) + size <= user_top;
    }
    // The bytes of [at, at + size) in the attached space, read through its
    // frames (copied when they span two); zeroes where nothing is mapped.
    const uint8_t *code(uint32_t at, uint32_t size);
    // The frame of addr's page and the times its translations were dropped.
    uint64_t stamp(uint32_t addr) const;
    const CodeBlock &lookup_block(uint32_t at, uint32_t size);
    // The kinds of access a watchpoint asks about on page, now.
    uint32_t watched_kinds(uint32_t page) const;
    // Whether b's per-instruction hooks all exist; those that do not are
    // asked for (wanted_hooks). Each hook is added once, so a block is
    // translated again at most once for them.
    bool wants_hooks(const CodeBlock &b);

    // The hooks, as the emulator calls them.
    static void on_translated(uc_engine *uc, uint64_t address, uint32_t size, uint32_t, void *user);
    static void on_code(uc_engine *uc, uint64_t address, uint32_t size, void *user);
    static void on_step_done(uc_engine *uc, uint64_t address, uint32_t, void *user);
    static void on_breakpoint(uc_engine *uc, uint64_t address, uint32_t size, void *user);
    static void on_interrupt(uc_engine *uc, uint32_t vector, void *user);
    static bool on_tlb_fill(uc_engine *, uint64_t vaddr, uc_mem_type type, uc_tlb_entry *out, void *user);
    static bool on_bad_memory(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t, void *user);
    static bool on_invalid_instruction(uc_engine *uc, void *user);
    static void on_check_block(uc_engine *, uint64_t address, uint32_t size, void *user);
    static void on_sink_block(uc_engine *uc, uint64_t address, uint32_t size, void *user);
};

}  // namespace d7e
