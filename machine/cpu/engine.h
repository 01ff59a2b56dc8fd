// The CPU emulator behind Cpu: one engine for the machine, entered at CPL 3
// through an iret from a throwaway ring-0 page, then driven by hooks
// (engine_hooks.h). Its physical memory is the machine's frames; which
// frame a linear address reaches is the attached address space's answer.
// An Engine runs the loaded registers once and says why the run ended, as
// one RunExit; what that means for the thread is Cpu's to decide.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cpu/cpu_types.h"
#include "cpu/engine_hooks.h"
#include "cpu/run_exit.h"

namespace d7e {

class Engine {
public:
    Engine(uint8_t *host, uint64_t physical_base, uint64_t bytes, uint32_t user_base, uint32_t user_top,
           bool (*is_kernel_vector)(uint32_t));
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // One run of the loaded registers until a hook ends it or budget
    // instructions have run, or of one instruction; executed tells how
    // many ran. The exit is settled: never None or TranslateAgain, eip
    // moved where an exact exit says, and refused fetches fixed up (see
    // run_up_to_refused_fetch).
    RunExit run(uint64_t budget, bool one, uint64_t &executed);

    // The address a faulting instruction at eip touched on page (refused
    // for an access with page-fault error code code).
    uint32_t fault_address(uint32_t eip, uint32_t page, uint32_t code);

    Registers registers() const;
    void set_registers(const Registers &regs);
    uint32_t eip() const;
    void set_eip(uint32_t eip);
    FpuState fpu() const;
    void set_fpu(const FpuState &state);

    // The pages runs see (Cpu::attach and the rest).
    void attach(PageAccess &pages);
    void detach(const PageAccess &pages);
    void flush(const PageAccess &space);
    void drop_translations(uint64_t physical);
    // Forgets every page the processor knows (its TLB).
    void forget_pages();

    void set_breakpoints(const std::vector<uint32_t> &addresses);
    bool has_breakpoint(uint32_t at) const;
    // Cpu::set_block_sink, and a block the attached sink is told of.
    void set_block_sink(BlockSink *sink);
    void tell_sink(uint32_t at, uint32_t size) { hooks_->sink_block(uc_, at, size); }

    // What the hooks share; Cpu sets the step and watch state there.
    EngineHooks &hooks() { return *hooks_; }
    const EngineHooks &hooks() const { return *hooks_; }

    // How often the engine was renewed to empty its code buffer, and the
    // host seconds that took (the renewals themselves, not what was
    // translated again after them).
    uint64_t renewals() const { return renewals_; }
    double renewal_seconds() const { return renewal_seconds_; }

private:
    void open_engine();
    void close_engine();
    void renew_engine();
    void empty_code_buffer();
    void enter_user_mode();
    void add_code_hooks();
    int emulate(uint32_t until);
    int run_up_to_refused_fetch();
    RunExit gave_up(int err);
    void fit_tlb(uint64_t executed);

    uint8_t *host_;
    uint64_t physical_base_;
    uint64_t bytes_;
    mutable Registers known_;  // what the engine holds, when known_valid_
    mutable bool known_valid_ = false;

    uc_struct *uc_ = nullptr;
    std::unique_ptr<EngineHooks> hooks_;
    // The processor state right after entering user mode, and whether the
    // last run ended in an exception that the emulator still holds as
    // pending (see run()).
    uc_context *clean_ = nullptr;
    bool exception_pending_ = false;
    // Instructions run since the TLB was last flushed, and the count after
    // which fit_tlb flushes it.
    static constexpr uint64_t kResizeFirst = 1u << 17;
    static constexpr uint64_t kResizeMost = 1u << 26;
    uint64_t since_flush_ = 0;
    uint64_t resize_after_ = kResizeFirst;
    // Breakpoint addresses and the per-address hooks that serve them.
    std::vector<std::pair<uint32_t, size_t>> breakpoints_;
    // The code buffer of the engine open now (see kCodeBufferFirst), and
    // the instructions run since it was opened.
    uint64_t buffer_bytes_;
    uint64_t since_renewal_ = 0;
    uint64_t renewals_ = 0;
    double renewal_seconds_ = 0;
};

}  // namespace d7e
