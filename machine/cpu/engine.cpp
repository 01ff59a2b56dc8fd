// The engine's life and its runs: opening it in user mode, renewing it to
// empty its code buffer, one run and how it ended, the fault-address probe
// and the fix-up of refused fetches, the TLB and breakpoints.
//
// Instructions are counted by the emulator itself (the project's patch
// of it, see cmake/unicorn-budget.patch): each translated block takes its
// instruction count from a budget as it starts, a block left in the
// middle gives back the instructions that did not run, and the run ends at
// the start of the first block where the budget is spent. No hook runs per
// block. A callback per newly translated block (on_translated) does the
// rest: it estimates the code buffer's use, and where a block holds the
// magic instruction or one that user code may not run (decoded once, see
// CodeBlocks) it adds a per-instruction hook that looks at it before it
// runs.
//
// Every page the processor touches is first asked of the attached
// PageAccess (the emulator's virtual TLB with a fill hook): a refusal
// ends the run with the processor state restored exactly to the start of
// the faulting instruction, which is the page fault. The fill hook learns
// the page and the kind of access; the exact address comes from running
// that one instruction again with the page pointed at a physical window
// that holds no memory, where the invalid-memory hook sees it.
#include "cpu/engine.h"

#include "cpu/uc_registers.h"

#include <d7e/ureg.h>

#include <unicorn/unicorn.h>

static_assert(UC_API_MAJOR > 2 || (UC_API_MAJOR == 2 && UC_API_MINOR >= 1),
              "the machine needs Unicorn 2.1 or newer");
#ifndef uc_ctl_count_budget
#error "the machine needs Unicorn with the project's instruction budget (built by ./d7e)"
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace d7e {
namespace {

constexpr uint32_t kKernelDataSelector = 0x10;   // kGdt's kernel data

constexpr uint32_t kEntryGdt = kEntryPage;
constexpr uint32_t kEntryCode = kEntryPage + 0x800;
constexpr uint32_t kEntryStack = kEntryPage + 0xf00;

constexpr std::array<uint64_t, 5> kGdt = {
    0,
    0x00cf9a000000ffffull,  // 0x08 kernel code
    0x00cf92000000ffffull,  // 0x10 kernel data
    0x00cffa000000ffffull,  // 0x1b user code
    0x00cff2000000ffffull,  // 0x23 user data
};

// mov ax,0x23; mov ds,ax; mov es,ax; mov fs,ax; mov gs,ax; iret
constexpr uint8_t kEntryStub[] = {0x66, 0xb8, 0x23, 0x00, 0x8e, 0xd8, 0x8e, 0xc0,
                                  0x8e, 0xe0, 0x8e, 0xe8, 0xcf};

// The translated-code buffer of an engine. The emulator must never fill it
// during a run (it then crashes while dropping its translations), so the
// machine drops them itself, between runs, once its estimate of what was
// translated (CodeBlocks) leaves less than kHeadroom of the buffer: it
// opens a fresh engine (renew_engine) rather than asking the emulator to
// drop its translations, which zeroes the whole buffer and so keeps all of
// it resident from then on. One run translates at most what it executes
// plus a block or two, and a slice of it stays well inside kHeadroom even
// if every instruction were the costliest to translate. See
// docs/decisions.md, "The code buffer".
//
// The buffer starts at kCodeBufferFirst. Code that is live all the time
// and larger than that would be translated again after every renewal, and
// the machine would do little else; so a renewal that comes within
// kRenewalSpacing instructions of the one before doubles the next
// engine's buffer, up to kCodeBufferMost. The emulator's buffer is host
// memory touched only as it is used, so a larger one costs only what the
// code needs (docs/decisions.md, "The code buffer grows when renewals
// come too close").
constexpr uint64_t kCodeBufferFirst = 32u << 20;
constexpr uint64_t kCodeBufferMost = 256u << 20;
constexpr uint64_t kHeadroom = 8u << 20;
constexpr uint64_t kRenewalSpacing = 1u << 24;

// The budget of a run that has none: the emulator counts with a signed
// 64-bit budget.
constexpr uint64_t kNoBudget = uint64_t(INT64_MAX);

}  // namespace

Engine::Engine(uint8_t *host, uint64_t physical_base, uint64_t bytes, uint32_t user_base, uint32_t user_top,
               bool (*is_kernel_vector)(uint32_t))
    : host_(host), physical_base_(physical_base), bytes_(bytes), buffer_bytes_(kCodeBufferFirst) {
    hooks_ = std::make_unique<EngineHooks>(host, physical_base, bytes, user_base, user_top, is_kernel_vector);
    const char *check = std::getenv("D7E_CHECK_COUNT");
    hooks_->check.checking = check && std::string(check) == "1";
    open_engine();
}

Engine::~Engine() { close_engine(); }

// An engine that sees the physical memory, with the machine's hooks,
// already in user mode.
void Engine::open_engine() {
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK)
        throw std::runtime_error("cannot open the CPU emulator");
    if (uc_ctl_set_tcg_buffer_size(uc_, uint32_t(buffer_bytes_)) != UC_ERR_OK ||
        uc_ctl_tlb_mode(uc_, UC_TLB_VIRTUAL) != UC_ERR_OK ||
        uc_mem_map_ptr(uc_, physical_base_, bytes_, UC_PROT_ALL, host_) != UC_ERR_OK)
        throw std::runtime_error("cannot set up the CPU emulator");

    // Counting is on before anything is translated (turning it on later
    // would drop every translation), with no budget to speak of until a
    // run sets one.
    EngineHooks *h = hooks_.get();
    if (uc_ctl_count_budget(uc_, kNoBudget) != UC_ERR_OK ||
        uc_ctl_count_translated(uc_, &EngineHooks::on_translated, h) != UC_ERR_OK)
        throw std::runtime_error("cannot set up the CPU emulator's instruction budget");
    uc_hook handle;
    if (h->check.checking)
        uc_hook_add(uc_, &handle, UC_HOOK_BLOCK, reinterpret_cast<void *>(&EngineHooks::on_check_block), h, 1, 0);
    uc_hook_add(uc_, &handle, UC_HOOK_INTR, reinterpret_cast<void *>(&EngineHooks::on_interrupt), h, 1, 0);
    uc_hook_add(uc_, &handle, UC_HOOK_TLB_FILL, reinterpret_cast<void *>(&EngineHooks::on_tlb_fill), h,
                1, 0);
    uc_hook_add(uc_, &handle, UC_HOOK_MEM_INVALID,
                reinterpret_cast<void *>(&EngineHooks::on_bad_memory), h, 1, 0);
    uc_hook_add(uc_, &handle, UC_HOOK_INSN_INVALID,
                reinterpret_cast<void *>(&EngineHooks::on_invalid_instruction), h, 1, 0);
    if (h->sink)
        uc_hook_add(uc_, &handle, UC_HOOK_BLOCK, reinterpret_cast<void *>(&EngineHooks::on_sink_block), h,
                    h->user_base, h->user_top - 1);

    enter_user_mode();
}

void Engine::close_engine() {
    if (clean_) uc_context_free(clean_);
    if (uc_) uc_close(uc_);
    clean_ = nullptr;
    uc_ = nullptr;
}

// Drops every translation by replacing the engine between runs. A thread's
// state is its Registers and FpuState (threads switch by swapping them), so
// those move over; the hooks and breakpoints are set up again, and the new
// engine holds no exception in flight.
void Engine::renew_engine() {
    Registers regs = registers();
    FpuState fpu_state = fpu();
    std::vector<uint32_t> breakpoints;
    for (const auto &bp : breakpoints_) breakpoints.push_back(bp.first);
    close_engine();
    EngineHooks &h = *hooks_;
    h.hooked.clear();
    h.wanted_hooks.clear();
    h.blocks.code_buffer_flushed();
    breakpoints_.clear();
    open_engine();
    known_valid_ = false;
    set_registers(regs);
    set_fpu(fpu_state);
    exception_pending_ = false;
    set_breakpoints(breakpoints);
}

// The code buffer is nearly full: a fresh engine empties it, with a
// larger buffer when the last one filled within kRenewalSpacing.
void Engine::empty_code_buffer() {
    auto started = std::chrono::steady_clock::now();
    if (since_renewal_ < kRenewalSpacing) buffer_bytes_ = std::min(buffer_bytes_ * 2, kCodeBufferMost);
    since_renewal_ = 0;
    renew_engine();
    ++renewals_;
    renewal_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void Engine::set_block_sink(BlockSink *sink) {
    if (hooks_->sink == sink) return;
    hooks_->sink = sink;
    renew_engine();
}

// Starts at CPL 0 with a flat descriptor table and irets into the user
// segments; from then on the engine stays at CPL 3 and threads only swap
// general registers, so the ring-0 page is removed again.
void Engine::enter_user_mode() {
    PageAccess *pages = hooks_->pages;
    hooks_->pages = &kNoPages;
    hooks_->running = EngineHooks::Running::Entry;
    uc_mem_map(uc_, kEntryPage, 0x1000, UC_PROT_ALL);
    uc_mem_write(uc_, kEntryGdt, kGdt.data(), sizeof kGdt);
    uc_mem_write(uc_, kEntryCode, kEntryStub, sizeof kEntryStub);
    uint32_t frame[5] = {hooks_->user_base, kUserCodeSelector, kFlagsAlwaysSet, 0,
                         kUserDataSelector};
    uc_mem_write(uc_, kEntryStack, frame, sizeof frame);
    uc_x86_mmr gdtr{};
    gdtr.base = kEntryGdt;
    gdtr.limit = sizeof kGdt - 1;
    uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr);
    write_reg(uc_, UC_X86_REG_SS, kKernelDataSelector);  // a 32-bit stack segment for the iret frame
    write_reg(uc_, UC_X86_REG_ESP, kEntryStack);
    // No user page is allowed yet, so the run ends right after the iret,
    // when the first user instruction cannot be fetched.
    uc_emu_start(uc_, kEntryCode, 0, 0, 0);
    hooks_->running = EngineHooks::Running::Program;
    hooks_->pages = pages;
    hooks_->exit = {};
    uc_mem_unmap(uc_, kEntryPage, 0x1000);
    uc_ctl_flush_tlb(uc_);
    if ((read_reg(uc_, UC_X86_REG_CS) & 3) != 3)
        throw std::runtime_error("the CPU emulator did not enter user mode");
    // A new engine leaves the x87 and SSE control registers at 0, which no
    // processor does; start from the state after reset.
    set_fpu(FpuState{});
    if (uc_context_alloc(uc_, &clean_) != UC_ERR_OK || uc_context_save(uc_, clean_) != UC_ERR_OK)
        throw std::runtime_error("cannot save the CPU emulator's state");
}

void Engine::attach(PageAccess &pages) {
    if (hooks_->pages == &pages) return;
    hooks_->pages = &pages;
    forget_pages();
}

void Engine::detach(const PageAccess &pages) {
    if (hooks_->pages != &pages) return;
    hooks_->pages = &kNoPages;
    forget_pages();
}

void Engine::flush(const PageAccess &space) {
    if (hooks_->pages == &space) forget_pages();
}

void Engine::forget_pages() {
    uc_ctl_flush_tlb(uc_);
    since_flush_ = 0;
}

// The emulator sizes its TLB to the pages in use, but only when the TLB
// is flushed, doubling it each time most entries were in use. Switching
// tasks flushes it; a task that runs alone would keep the smallest size
// for ever, and a loop over more pages than that refills it from the fill
// hook at almost every page it touches, which made loops over large
// buffers several times slower (docs/decisions.md, "The TLB is flushed now
// and then"). So a flush also comes after
// kResizeFirst instructions without one, then after twice as many, up to
// kResizeMost, which lets the size follow what the program does. The
// refills cost a fill per page in use, against at least kResizeFirst
// instructions.
void Engine::fit_tlb(uint64_t executed) {
    since_flush_ += executed;
    if (since_flush_ < resize_after_) return;
    forget_pages();
    resize_after_ = std::min(resize_after_ * 2, kResizeMost);
}

// The emulator drops translations by linear address, looking the address
// up as code: point the drop window at the frame meanwhile.
void Engine::drop_translations(uint64_t physical) {
    EngineHooks &h = *hooks_;
    uint64_t index = (physical - h.physical_base) >> 12;
    if (physical < h.physical_base || index >= h.drops.size()) return;
    h.dropping = physical;
    uc_ctl_remove_cache(uc_, kDropWindow, uint64_t(kDropWindow) + 0x1000);
    h.dropping = 0;
    ++h.drops[index];
    forget_pages();
}

void Engine::add_code_hooks() {
    EngineHooks &h = *hooks_;
    for (const HookRange &r : h.wanted_hooks) {
        uc_hook handle;
        uc_hook_add(uc_, &handle, UC_HOOK_CODE, reinterpret_cast<void *>(&EngineHooks::on_code), &h,
                    r.first, r.last);
    }
    h.wanted_hooks.clear();
    uc_ctl_remove_cache(uc_, h.block_start, uint64_t(h.block_start) + h.block_size);
    h.blocks.note_translation(h.block_size);
}

// Breakpoints are exact code hooks on their addresses; translated code
// there is dropped so that the hooks (or their absence) take effect.
bool Engine::has_breakpoint(uint32_t at) const {
    for (const auto &bp : breakpoints_)
        if (bp.first == at) return true;
    return false;
}

void Engine::set_breakpoints(const std::vector<uint32_t> &addresses) {
    bool same = addresses.size() == breakpoints_.size();
    for (size_t i = 0; same && i < addresses.size(); ++i) same = breakpoints_[i].first == addresses[i];
    if (same) return;
    // Code translated with a hook that is gone only looks for it in vain,
    // so removing needs no more than the hook itself.
    for (const auto &[at, handle] : breakpoints_) uc_hook_del(uc_, uc_hook(handle));
    breakpoints_.clear();
    for (uint32_t at : addresses) {
        uc_hook handle = 0;
        uc_hook_add(uc_, &handle, UC_HOOK_CODE, reinterpret_cast<void *>(&EngineHooks::on_breakpoint),
                    hooks_.get(), at, at);
        // Translated code there is dropped so that the hook takes effect;
        // where the attached space has no code, nothing is translated.
        if (hooks_->pages->page_perms(at) & kExec) uc_ctl_remove_cache(uc_, at, uint64_t(at) + 1);
        breakpoints_.push_back({at, size_t(handle)});
    }
}


// The address a faulting instruction touched on the refused page: run it
// again with that page pointed at the physical window that holds nothing,
// where the invalid-memory hook sees the address, and put every register
// back (and the run's exit, which the probe does not change). An access
// that starts on the page before faults at the page's first byte.
uint32_t Engine::fault_address(uint32_t eip, uint32_t page, uint32_t code) {
    EngineHooks &h = *hooks_;
    if (code & D7E_PF_FETCH) return eip >= page && eip - page < 0x1000 ? eip : page;
    Registers saved = registers();
    RunExit exit = h.exit;
    h.running = EngineHooks::Running::Probe;
    h.probe_page = page;
    h.probe_seen = false;
    // The instruction's block and no further: the budget ends the run at
    // the next block, if the access does not end it first.
    uc_ctl_count_budget(uc_, 1);
    uc_emu_start(uc_, eip, 0, 0, 0);
    known_valid_ = false;
    h.running = EngineHooks::Running::Program;
    uc_ctl_flush_tlb(uc_);
    set_registers(saved);
    h.exit = exit;
    if (!h.probe_seen || h.probe_address < kProbeWindow + page ||
        h.probe_address >= kProbeWindow + page + 0x1000)
        return page;
    return uint32_t(h.probe_address - kProbeWindow);
}

// Runs from the loaded eip until a hook ends the run, the end of the
// budget, or until the instruction at until is next (0: no such stop).
// A block that asks for hooks first gets them and the run goes on. Never a
// run with the emulator's own count argument: that is a code hook on every
// instruction, and the next run without it drops every translation
// (zeroing the whole code buffer).
int Engine::emulate(uint32_t until) {
    EngineHooks &h = *hooks_;
    h.until = until;
    while (true) {
        h.exit = {};
        uint32_t start = read_reg(uc_, UC_X86_REG_EIP);
        uc_err err = uc_emu_start(uc_, start, until, 0, 0);
        known_valid_ = false;
        int64_t executed = 0;
        bool spent = false;
        uc_ctl_count_executed(uc_, &executed, &spent);
        h.executed = uint64_t(executed);
        if (h.exit.why == RunExit::Why::TranslateAgain) {
            add_code_hooks();
            continue;
        }
        // The budget ran out at the start of a block, before it ran; the
        // emulator left eip there.
        if (spent && h.exit.why == RunExit::Why::None) h.exit = {RunExit::Why::BudgetSpent};
        h.until = 0;
        return err;
    }
}

// A block that runs on into a page it may not fetch from is refused whole,
// before any of its instructions ran, with eip at its start. On the
// processor the instructions before the one that reaches the page run,
// and the fault's eip is that instruction's first byte (on the page
// before, when it straddles the two): run them, and stop there. Returns
// the emulator's error as the refusal left it (UC_ERR_EXCEPTION while a
// page is refused).
int Engine::run_up_to_refused_fetch() {
    EngineHooks &h = *hooks_;
    RunExit refused = h.exit;
    uint32_t eip = read_reg(uc_, UC_X86_REG_EIP);
    uint32_t page = refused.address;
    if (eip >= page || page - eip > 2 * 0x1000 || !h.in_user_range(eip, page - eip)) return UC_ERR_EXCEPTION;
    uint32_t insn = h.blocks.whole_instructions_end(eip, page, h.code(eip, page - eip));
    // 15 bytes or more that do not decode are no instruction that reaches
    // the page: leave the fault where the emulator put it.
    if (insn == eip || (insn < page && page - insn >= 15)) return UC_ERR_EXCEPTION;
    int err = emulate(insn);
    // The stop at insn leaves a block behind that would stop there again.
    uc_ctl_remove_cache(uc_, insn, uint64_t(insn) + 1);
    if (h.exit.why != RunExit::Why::None || err != UC_ERR_OK || read_reg(uc_, UC_X86_REG_EIP) != insn)
        return h.exit.refused() ? UC_ERR_EXCEPTION : UC_ERR_OK;
    h.exit = refused;
    return UC_ERR_EXCEPTION;
}

// The emulator stopped with err and no hook's word.
RunExit Engine::gave_up(int err) {
    uint32_t eip = read_reg(uc_, UC_X86_REG_EIP);
    if (eip < hooks_->user_base || eip >= hooks_->user_top) {
        // A fetch outside the user range that the emulator gave up on
        // without asking the fill hook: a page fault on the fetch.
        RunExit e = RunExit::exception(D7E_EXC_PAGE_FAULT, D7E_PF_USER | D7E_PF_FETCH, eip);
        e.eip_exact = true;
        e.eip = eip;
        return e;
    }
    // Otherwise the protection fault of whatever instruction the emulator
    // could not run.
    return RunExit::exception(err == UC_ERR_INSN_INVALID ? D7E_EXC_INVALID_OP : D7E_EXC_PROTECTION);
}

// One instruction is a run with a budget of 1, which the emulator ends at
// the next block, and a code hook on the instruction after it, which ends
// the run when that one is in the same block. The block that starts at
// the instruction is translated again first, so that it sees the hook.
RunExit Engine::run(uint64_t budget, bool one, uint64_t &executed) {
    EngineHooks &h = *hooks_;
    h.check.start_run(budget);
    // An exception stopped in the interrupt hook was never delivered, so
    // the emulator still counts it as in flight and would turn the next
    // divide error or protection fault into a double fault (and the one
    // after that into a shutdown). Start such a run from the clean state,
    // keeping the thread's registers, x87 and SSE state included.
    if (exception_pending_) {
        Registers r = registers();
        FpuState f = fpu();
        uc_context_restore(uc_, clean_);
        known_valid_ = false;
        set_registers(r);
        set_fpu(f);
        exception_pending_ = false;
    }
    if (h.blocks.translated_bytes() > buffer_bytes_ - kHeadroom) empty_code_buffer();
    uc_ctl_count_budget(uc_, std::min(budget, kNoBudget));
    h.executed = 0;
    h.block_start = h.block_size = 0;
    uc_hook after = 0;
    if (one) {
        uint32_t start = read_reg(uc_, UC_X86_REG_EIP);
        uint32_t next = h.in_user_range(start, 1) ? h.blocks.instruction_end(start, h.code(start, 16)) : start;
        if (next != start) {
            uc_hook_add(uc_, &after, UC_HOOK_CODE, reinterpret_cast<void *>(&EngineHooks::on_step_done), &h,
                        next, next);
            h.step_end = next;
        }
        uc_ctl_remove_cache(uc_, start, uint64_t(start) + 1);
    }
    int err = emulate(0);
    if (after) uc_hook_del(uc_, after);
    h.step_end = 0;
    fit_tlb(h.executed);
    since_renewal_ += h.executed;

    RunExit &exit = h.exit;
    if (exit.why == RunExit::Why::RefusedPage && err == UC_ERR_EXCEPTION && (exit.error_code & D7E_PF_FETCH))
        err = run_up_to_refused_fetch();
    // A refusal counts only when the emulator stopped for it.
    if (exit.refused() && err != UC_ERR_EXCEPTION) exit = {};
    if (exit.why == RunExit::Why::None)
        exit = one && err == UC_ERR_OK ? RunExit{RunExit::Why::StepDone} : gave_up(err);
    executed = h.executed;
    // A refused page leaves the processor state exact and nothing in
    // flight; otherwise eip moves where the exit says, and an exception
    // the emulator raised itself stays in flight in it.
    if (!exit.refused()) {
        if (exit.eip_exact) write_reg(uc_, UC_X86_REG_EIP, exit.eip);
        known_valid_ = false;
        exception_pending_ = exit.why == RunExit::Why::Exception && !exit.eip_exact;
    }
    if (h.check.checking && !one) h.check.verify(h, exit, read_reg(uc_, UC_X86_REG_EIP), executed);
    return exit;
}

}  // namespace d7e
