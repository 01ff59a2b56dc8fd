// The CPU emulator behind Cpu: one engine for the machine, entered at CPL 3
// through an iret from a throwaway ring-0 page, then driven by hooks. The
// engine's physical memory is the machine's frames; which frame a linear
// address reaches is the attached address space's answer.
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
#include "cpu/cpu.h"

#include "cpu/code_blocks.h"
#include "cpu/host_x87.h"

#include <d7e/ureg.h>

#include <unicorn/unicorn.h>

static_assert(UC_API_MAJOR > 2 || (UC_API_MAJOR == 2 && UC_API_MINOR >= 1),
              "the machine needs Unicorn 2.1 or newer");
#ifndef uc_ctl_count_budget
#error "the machine needs Unicorn with the project's instruction budget (built by ./d7e)"
#endif

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace d7e {
namespace {

constexpr uint32_t kKernelDataSelector = 0x10;   // kGdt's kernel data

// The ring-0 page used once, to enter user mode; unmapped right after.
constexpr uint32_t kEntryPage = 0xfffff000;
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

// Physical addresses where nothing is mapped: a faulting page is pointed
// here to learn the exact address of the access.
constexpr uint64_t kProbeWindow = 1ull << 35;

// The translated-code buffer of an engine. The emulator must never fill it
// during a run (Unicorn 2.1.1 then crashes while dropping its
// translations), so the machine drops them itself, between runs, once its
// estimate of what was translated (CodeBlocks) passes kFlushAt: it opens a
// fresh engine (renew_engine) rather than asking the emulator to drop its
// translations, which zeroes the whole buffer and so keeps all of it
// resident from then on (measured: 34 MiB resident after one such drop,
// 1.7 MiB before it, and about 6 ms a drop in the long suite). One run
// translates at most what it executes plus a block or two: a slice of
// about 10,000 instructions, under 7 MiB of host code even if every one
// were the costliest (pusha: about 0.6 KiB), so the rest of the buffer is
// headroom for one run.
constexpr uint32_t kCodeBufferBytes = 32u << 20;
constexpr uint64_t kFlushAt = 24u << 20;

// A linear page no address space has: to drop the translations of a
// frame, the emulator is asked to drop those of this page while it leads
// to that frame (it drops by linear address).
constexpr uint32_t kDropWindow = 0xffffe000;

// The budget of a run that has none: the emulator counts with a signed
// 64-bit budget.
constexpr uint64_t kNoBudget = uint64_t(INT64_MAX);

uint32_t read_reg(uc_engine *uc, int reg) {
    uint32_t value = 0;
    uc_reg_read(uc, reg, &value);
    return value;
}

void write_reg(uc_engine *uc, int reg, uint32_t value) { uc_reg_write(uc, reg, &value); }

// The emulator passes the 16-bit x87 registers through the low half of a
// 32-bit word, the last instruction and operand addresses as 64-bit words
// (whatever the mode), and an 80-bit register as its 64-bit mantissa
// followed by the 16-bit sign and exponent.
uint16_t read_reg16(uc_engine *uc, int reg) {
    uint32_t value = 0;
    uc_reg_read(uc, reg, &value);
    return uint16_t(value);
}

uint32_t read_reg64_low(uc_engine *uc, int reg) {
    uint64_t value = 0;
    uc_reg_read(uc, reg, &value);
    return uint32_t(value);
}

void write_reg64(uc_engine *uc, int reg, uint32_t value) {
    uint64_t wide = value;
    uc_reg_write(uc, reg, &wide);
}

struct Float80Buffer {
    uint64_t mantissa;
    uint16_t exponent;
};

}  // namespace

struct NoPages : PageAccess {
    uint32_t page_perms(uint32_t) const override { return 0; }
    PageMapping map_page(uint32_t, uint32_t) override { return {}; }
    uint64_t page_frame(uint32_t) const override { return 0; }
};
NoPages kNoPages;

struct Cpu::Hooks {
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
    bool have_event = false;
    bool eip_known = false;
    uint32_t eip = 0;
    CpuEvent event;
    bool stepping = false;   // step(): breakpoints do not stop it
    // While one instruction runs: the address of the next, where the run
    // ends before any hook there has its say (0: none).
    uint32_t step_end = 0;
    // The run stopped before an x87 instruction the host computes.
    bool host_x87 = false;

    // Per-instruction hooks the last block asked for (added between runs).
    std::vector<HookRange> wanted_hooks;
    bool retranslate = false;

    // The last page the fill hook refused, how it was touched, and
    // whether only a watchpoint refused it.
    bool refused = false;
    bool refused_watch = false;
    uint32_t refused_page = 0;
    uint32_t refused_code = 0;

    bool probe_seen = false;
    uint64_t probe_address = 0;
    uint32_t probe_size = 0;

    // A debugger's watchpoints, and whether they are out of the way (while
    // an instruction that touches them runs alone).
    std::vector<Watch> watches;
    bool watches_off = false;

    bool (*is_kernel_vector)(uint32_t);
    BlockSink *sink = nullptr;   // a profiler, while one is attached

    Hooks(uint8_t *h, uint64_t base, uint64_t bytes, uint32_t ub, uint32_t ut,
          bool (*kv)(uint32_t))
        : host(h), physical_base(base), user_base(ub), user_top(ut), blocks(kv),
          drops(bytes / 0x1000, 0), is_kernel_vector(kv) {}

    bool in_user_range(uint32_t at, uint32_t size) const {
        return at >= user_base && uint64_t(at) + size <= user_top;
    }

    // The bytes of [at, at + size) in the attached space, read through its
    // frames (copied when they span two); zeroes where nothing is mapped.
    const uint8_t *code(uint32_t at, uint32_t size) {
        uint32_t offset = at & 0xfff;
        uint64_t frame = pages->page_frame(at);
        if (frame && offset + size <= 0x1000) return host + (frame - physical_base) + offset;
        scratch.assign(size, 0);
        for (uint32_t done = 0; done < size;) {
            uint32_t here = at + done, piece = std::min(size - done, 0x1000 - (here & 0xfff));
            if (uint64_t f = pages->page_frame(here))
                std::memcpy(scratch.data() + done, host + (f - physical_base) + (here & 0xfff), piece);
            done += piece;
        }
        return scratch.data();
    }

    // The frame of addr's page and the times its translations were dropped.
    uint64_t stamp(uint32_t addr) const {
        uint64_t frame = pages->page_frame(addr);
        if (!frame) return 0;
        uint64_t index = (frame - physical_base) >> 12;
        return index << 32 | drops[index];
    }

    static bool on_page(const Watch &w, uint32_t page) {
        return w.addr < uint64_t(page) + 0x1000 && uint64_t(w.addr) + w.length > page;
    }

    // The kinds of access watched somewhere on page.
    uint32_t watched_kinds(uint32_t page) const {
        if (watches.empty() || watches_off || running != Running::Program) return 0;
        uint32_t kinds = 0;
        for (const Watch &w : watches)
            if (on_page(w, page)) kinds |= w.kinds;
        return kinds;
    }

    // The part of w on page, as [first, end).
    static std::pair<uint32_t, uint64_t> on_page_part(const Watch &w, uint32_t page) {
        return {std::max(w.addr, page), std::min(uint64_t(w.addr) + w.length, uint64_t(page) + 0x1000)};
    }

    // The bytes of the write-watched ranges on page, one after another.
    std::vector<uint8_t> write_watched_bytes(uint32_t page) {
        std::vector<uint8_t> bytes;
        for (const Watch &w : watches) {
            if (!(w.kinds & kWrite) || !on_page(w, page)) continue;
            auto [first, end] = on_page_part(w, page);
            const uint8_t *now = code(first, uint32_t(end - first));
            bytes.insert(bytes.end(), now, now + (end - first));
        }
        return bytes;
    }

    // Whether an instruction that made an access (kRead or kWrite) of size
    // bytes at at, its first to page, touched a watched range as its watch
    // asks: the watched byte and the access, read or write. A write-watched
    // byte whose value changed counts as written, whichever access came
    // first. Size 0: the exact address is not known, and a watch of that
    // kind on the page counts as touched.
    std::optional<std::pair<uint32_t, uint32_t>> watch_hit(uint32_t page, uint32_t access, uint32_t at,
                                                         uint32_t size, const std::vector<uint8_t> &before) {
        size_t offset = 0;
        for (const Watch &w : watches) {
            if (!on_page(w, page)) continue;
            auto [first, end] = on_page_part(w, page);
            if (w.kinds & access) {
                if (size == 0) return std::pair{first, access};
                if (at < end && uint64_t(at) + size > first) return std::pair{std::max(at, first), access};
            }
            if (!(w.kinds & kWrite)) continue;
            const uint8_t *now = code(first, uint32_t(end - first));
            for (uint32_t i = 0; i < end - first; ++i)
                if (now[i] != before[offset + i]) return std::pair{first + i, uint32_t(kWrite)};
            offset += end - first;
        }
        return std::nullopt;
    }

    const CodeBlock &lookup_block(uint32_t at, uint32_t size) {
        CodePlace place{stamp(at), stamp(at + size - 1)};
        bool writable = (pages->page_perms(at) | pages->page_perms(at + size - 1)) & kWrite;
        return blocks.lookup(at, size, place, code(at, size), writable);
    }

    void stop(uc_engine *uc, CpuEvent e, bool at_known_eip, uint32_t at) {
        if (have_event) return;
        have_event = true;
        event = e;
        eip_known = at_known_eip;
        eip = at;
        uc_emu_stop(uc);
    }

    // The count checker (D7E_CHECK_COUNT=1 in the environment): a block
    // hook counts as the machine did before the emulator counted, a block
    // at a time from the decoded blocks (and up to the stopping
    // instruction when a run ends inside a block), and every run's count
    // is compared with the emulator's; a difference ends the machine.
    // Costs nothing unless asked for. (A block that rewrites itself as it
    // runs is the one place where the block count was wrong: it counts
    // the block as translated, the emulator what ran.)
    bool checking = false;
    uint64_t checked_runs = 0;
    uint64_t check_budget = 0;
    uint64_t check_executed = 0;
    uint64_t check_before_block = 0;
    uint32_t check_start = 0;
    uint32_t check_size = 0;

    static void on_check_block(uc_engine *, uint64_t address, uint32_t size, void *user) {
        auto *h = static_cast<Hooks *>(user);
        uint32_t at = static_cast<uint32_t>(address);
        if (h->running != Running::Program || h->check_executed >= h->check_budget ||
            !h->in_user_range(at, size))
            return;
        h->check_start = at;
        h->check_size = size;
        h->check_before_block = h->check_executed;
        h->check_executed += h->blocks.count(at, at + size, h->code(at, size));
    }

    // The checker's count after a run that stopped at eip with event e:
    // inside a block unless the budget ended it (at a block start) or a
    // trap did (after the block's last instruction).
    uint64_t checked_count(const CpuEvent &e, uint32_t at) {
        bool budget_end = e.kind == CpuEvent::Kind::SliceEnd && !host_x87;
        bool inside = !budget_end && e.kind != CpuEvent::Kind::Trap && at >= check_start && at - check_start < check_size &&
                      in_user_range(check_start, check_size);
        return inside ? check_before_block + blocks.count(check_start, at, code(check_start, at - check_start))
                      : check_executed;
    }

    // Told of each block the emulator translates, before it first runs:
    // every translation counts towards the code buffer's use, and a block
    // of the program whose per-instruction hooks do not exist yet stops
    // the run before it starts, to be translated again once they do.
    static void on_translated(uc_engine *uc, uint64_t address, uint32_t size, uint32_t, void *user) {
        auto *h = static_cast<Hooks *>(user);
        uint32_t at = static_cast<uint32_t>(address);
        h->blocks.note_translation(size);
        if (h->running != Running::Program || at == h->until || !h->in_user_range(at, size)) return;
        const CodeBlock &b = h->lookup_block(at, size);
        if (!b.hooks.empty() && h->wants_hooks(b)) {
            h->retranslate = true;
            h->block_start = at;
            h->block_size = size;
            uc_emu_stop(uc);
        }
    }

    // The profiler's view of the program's blocks, while one is attached.
    // A block stopped before it runs ends its run, so the run's count
    // gives it nothing.
    static void on_sink_block(uc_engine *uc, uint64_t address, uint32_t size, void *user) {
        auto *h = static_cast<Hooks *>(user);
        if (h->running == Running::Program) h->sink_block(uc, uint32_t(address), size);
    }
    void sink_block(uc_engine *uc, uint32_t at, uint32_t size) {
        if (sink->block(at, size))
            sink->frame_registers(read_reg(uc, UC_X86_REG_EBP), read_reg(uc, UC_X86_REG_ESP));
    }

    // Hooks of the block that do not exist yet, asked each time a block
    // with hooks is translated; each hook is added once, so a block is
    // translated again at most once for them.
    std::vector<uint64_t> hooked;  // first << 32 | last, of hooks in place
    bool wants_hooks(const CodeBlock &b) {
        bool missing = false;
        for (const HookRange &r : b.hooks) {
            uint64_t key = uint64_t(r.first) << 32 | r.last;
            bool have = false;
            for (uint64_t k : hooked) have |= k == key;
            if (!have) {
                wanted_hooks.push_back(r);
                hooked.push_back(key);
                missing = true;
            }
        }
        return missing;
    }

    static void on_code(uc_engine *uc, uint64_t address, uint32_t size, void *user) {
        auto *h = static_cast<Hooks *>(user);
        uint32_t at = static_cast<uint32_t>(address);
        if (h->probing() || !h->in_user_range(at, size)) return;
        if (at == h->step_end) {
            h->stop(uc, {CpuEvent::Kind::SliceEnd}, true, at);
            return;
        }
        const uint8_t *bytes = h->code(at, size);
        if (is_host_x87_instruction(bytes, size)) {
            if (h->have_event) return;
            h->host_x87 = true;
            h->stop(uc, {CpuEvent::Kind::SliceEnd}, true, at);
            return;
        }
        if (is_magic_instruction(bytes, size)) {
            h->stop(uc, {CpuEvent::Kind::Magic}, true, at);
            return;
        }
        int exception = classify_instruction(bytes, size, h->is_kernel_vector);
        if (exception >= 0) h->stop(uc, {CpuEvent::Kind::Exception, uint32_t(exception)}, true, at);
    }

    // The instruction after the one a step runs, in the same block.
    static void on_step_done(uc_engine *uc, uint64_t address, uint32_t, void *user) {
        auto *h = static_cast<Hooks *>(user);
        uint32_t at = static_cast<uint32_t>(address);
        if (h->running != Running::Program || at != h->step_end) return;
        h->stop(uc, {CpuEvent::Kind::SliceEnd}, true, at);
    }

    // A debugger's breakpoint: one exact hook per address.
    static void on_breakpoint(uc_engine *uc, uint64_t address, uint32_t size, void *user) {
        auto *h = static_cast<Hooks *>(user);
        uint32_t at = static_cast<uint32_t>(address);
        if (h->probing() || h->entering() || h->stepping || !h->in_user_range(at, size)) return;
        h->stop(uc, {CpuEvent::Kind::Breakpoint}, true, at);
    }

    static void on_interrupt(uc_engine *uc, uint32_t vector, void *user) {
        auto *h = static_cast<Hooks *>(user);
        // Processor exceptions use vectors below 32; everything above is an
        // int N that the code check let through, i.e. a kernel vector.
        if (vector >= 32)
            h->stop(uc, {CpuEvent::Kind::Trap, vector}, false, 0);
        else
            h->stop(uc, {CpuEvent::Kind::Exception, vector}, false, 0);
    }

    static bool on_tlb_fill(uc_engine *, uint64_t vaddr, uc_mem_type type, uc_tlb_entry *out,
                            void *user) {
        auto *h = static_cast<Hooks *>(user);
        uint32_t page = static_cast<uint32_t>(vaddr);
        if (h->probing() && page == h->refused_page) {
            out->paddr = kProbeWindow + page;
            out->perms = UC_PROT_ALL;
            return true;
        }
        if (h->dropping && page == kDropWindow) {
            out->paddr = h->dropping;
            out->perms = UC_PROT_ALL;
            return true;
        }
        uint32_t need = type == UC_MEM_WRITE ? kWrite : type == UC_MEM_FETCH ? kExec : kRead;
        PageMapping m;
        uint32_t watched = 0;
        if (h->entering() && page == kEntryPage) {
            m = {kRead | kWrite | kExec, page};
        } else if (vaddr >> 32 == 0) {
            // An access a watchpoint asks about never reaches the TLB: it
            // stops the run, exactly, like a page fault.
            watched = h->watched_kinds(page);
            if ((watched & need) && (h->pages->page_perms(page) & need) == need) {
                h->refused = true;
                h->refused_watch = true;
                h->refused_page = page;
                h->refused_code =
                    D7E_PF_USER | D7E_PF_PRESENT | (need == kWrite ? D7E_PF_WRITE : 0);
                return false;
            }
            m = h->pages->map_page(page, need);
        }
        uint32_t perms = m.perms & ~watched;
        if ((perms & need) != need) {
            h->refused = true;
            h->refused_page = page;
            h->refused_code = D7E_PF_USER;
            if (perms) h->refused_code |= D7E_PF_PRESENT;
            if (need == kWrite) h->refused_code |= D7E_PF_WRITE;
            if (need == kExec) h->refused_code |= D7E_PF_FETCH;
            return false;
        }
        out->paddr = m.physical;
        out->perms = uc_prot((perms & kRead ? UC_PROT_READ : 0) | (perms & kWrite ? UC_PROT_WRITE : 0) |
                             (perms & kExec ? UC_PROT_EXEC : 0));
        return true;
    }

    static bool on_bad_memory(uc_engine *uc, uc_mem_type type, uint64_t address, int size,
                              int64_t, void *user) {
        auto *h = static_cast<Hooks *>(user);
        if (h->probing()) {
            h->probe_seen = true;
            h->probe_address = address;
            h->probe_size = uint32_t(std::max(size, 0));
            return false;
        }
        // Every page the fill hook allows is backed, so this is memory
        // the emulator reached some other way: a page fault as well.
        uint32_t code = D7E_PF_USER;
        if (type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT) code |= D7E_PF_WRITE;
        bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        if (fetch) code |= D7E_PF_FETCH;
        CpuEvent e{CpuEvent::Kind::Exception, D7E_EXC_PAGE_FAULT, code, static_cast<uint32_t>(address)};
        h->stop(uc, e, fetch, static_cast<uint32_t>(address));
        return false;
    }

    static bool on_invalid_instruction(uc_engine *uc, void *user) {
        auto *h = static_cast<Hooks *>(user);
        h->stop(uc, {CpuEvent::Kind::Exception, D7E_EXC_INVALID_OP}, false, 0);
        return false;
    }
};

Cpu::Cpu(uint8_t *host, uint64_t physical_base, uint64_t bytes, uint32_t user_base,
         uint32_t user_top, bool (*is_kernel_vector)(uint32_t))
    : host_(host), physical_base_(physical_base), bytes_(bytes) {
    hooks_ = std::make_unique<Hooks>(host, physical_base, bytes, user_base, user_top,
                                     is_kernel_vector);
    const char *check = std::getenv("D7E_CHECK_COUNT");
    hooks_->checking = check && std::string(check) == "1";
    open_engine();
}

// An engine that sees the physical memory, with the machine's hooks,
// already in user mode.
void Cpu::open_engine() {
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK)
        throw std::runtime_error("cannot open the CPU emulator");
    if (uc_ctl_set_tcg_buffer_size(uc_, kCodeBufferBytes) != UC_ERR_OK ||
        uc_ctl_tlb_mode(uc_, UC_TLB_VIRTUAL) != UC_ERR_OK ||
        uc_mem_map_ptr(uc_, physical_base_, bytes_, UC_PROT_ALL, host_) != UC_ERR_OK)
        throw std::runtime_error("cannot set up the CPU emulator");

    // Counting is on before anything is translated (turning it on later
    // would drop every translation), with no budget to speak of until a
    // run sets one.
    Hooks *h = hooks_.get();
    if (uc_ctl_count_budget(uc_, kNoBudget) != UC_ERR_OK ||
        uc_ctl_count_translated(uc_, &Hooks::on_translated, h) != UC_ERR_OK)
        throw std::runtime_error("cannot set up the CPU emulator's instruction budget");
    uc_hook handle;
    if (h->checking)
        uc_hook_add(uc_, &handle, UC_HOOK_BLOCK, reinterpret_cast<void *>(&Hooks::on_check_block), h, 1, 0);
    uc_hook_add(uc_, &handle, UC_HOOK_INTR, reinterpret_cast<void *>(&Hooks::on_interrupt), h, 1, 0);
    uc_hook_add(uc_, &handle, UC_HOOK_TLB_FILL, reinterpret_cast<void *>(&Hooks::on_tlb_fill), h,
                1, 0);
    uc_hook_add(uc_, &handle, UC_HOOK_MEM_INVALID,
                reinterpret_cast<void *>(&Hooks::on_bad_memory), h, 1, 0);
    uc_hook_add(uc_, &handle, UC_HOOK_INSN_INVALID,
                reinterpret_cast<void *>(&Hooks::on_invalid_instruction), h, 1, 0);
    if (h->sink)
        uc_hook_add(uc_, &handle, UC_HOOK_BLOCK, reinterpret_cast<void *>(&Hooks::on_sink_block), h,
                    h->user_base, h->user_top - 1);

    enter_user_mode();
}

Cpu::~Cpu() {
    if (hooks_->checking)
        std::fprintf(stderr, "machine: instruction count checked at %llu stops\n",
                     (unsigned long long)hooks_->checked_runs);
    close_engine();
}

void Cpu::close_engine() {
    if (clean_) uc_context_free(clean_);
    if (uc_) uc_close(uc_);
    clean_ = nullptr;
    uc_ = nullptr;
}

// Drops every translation by replacing the engine between runs. A thread's
// state is its Registers and FpuState (threads switch by swapping them), so
// those move over; the hooks and breakpoints are set up again, and the new
// engine holds no exception in flight.
void Cpu::renew_engine() {
    Registers regs = registers();
    FpuState fpu_state = fpu();
    std::vector<uint32_t> breakpoints;
    for (const auto &bp : breakpoints_) breakpoints.push_back(bp.first);
    close_engine();
    Hooks &h = *hooks_;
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

// Starts at CPL 0 with a flat descriptor table and irets into the user
// segments; from then on the engine stays at CPL 3 and threads only swap
// general registers, so the ring-0 page is removed again.
void Cpu::enter_user_mode() {
    PageAccess *pages = hooks_->pages;
    hooks_->pages = &kNoPages;
    hooks_->running = Hooks::Running::Entry;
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
    hooks_->running = Hooks::Running::Program;
    hooks_->pages = pages;
    hooks_->have_event = false;
    hooks_->refused = false;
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

void Cpu::attach(PageAccess &pages) {
    if (hooks_->pages == &pages) return;
    hooks_->pages = &pages;
    forget_pages();
}

void Cpu::detach(const PageAccess &pages) {
    if (hooks_->pages != &pages) return;
    hooks_->pages = &kNoPages;
    forget_pages();
}

void Cpu::flush(const PageAccess &space) {
    if (hooks_->pages == &space) forget_pages();
}

void Cpu::forget_pages() {
    uc_ctl_flush_tlb(uc_);
    since_flush_ = 0;
}

// The emulator sizes its TLB to the pages in use, but only when the TLB
// is flushed, doubling it each time most entries were in use. Switching
// tasks flushes it; a task that runs alone would keep the smallest size
// for ever, and a loop over more pages than that refills it from the fill
// hook at almost every page it touches (measured: memset and memcpy over
// two 1 MiB buffers ran 2.5 times slower). So a flush also comes after
// kResizeFirst instructions without one, then after twice as many, up to
// kResizeMost, which lets the size follow what the program does. The
// refills cost a fill per page in use, against at least kResizeFirst
// instructions.
void Cpu::fit_tlb(uint64_t executed) {
    since_flush_ += executed;
    if (since_flush_ < resize_after_) return;
    forget_pages();
    resize_after_ = std::min(resize_after_ * 2, kResizeMost);
}

// The emulator drops translations by linear address, looking the address
// up as code: point the drop window at the frame meanwhile.
void Cpu::drop_translations(uint64_t physical) {
    Hooks &h = *hooks_;
    uint64_t index = (physical - h.physical_base) >> 12;
    if (physical < h.physical_base || index >= h.drops.size()) return;
    h.dropping = physical;
    uc_ctl_remove_cache(uc_, kDropWindow, uint64_t(kDropWindow) + 0x1000);
    h.dropping = 0;
    ++h.drops[index];
    forget_pages();
}

namespace {

constexpr int kRegisterIds[10] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,
                                  UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                                  UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EIP,
                                  UC_X86_REG_EFLAGS};

// The fields of Registers in the order of kRegisterIds.
std::array<uint32_t *, 10> fields(Registers &r) {
    return {&r.eax, &r.ebx, &r.ecx, &r.edx, &r.esi, &r.edi, &r.ebp, &r.esp, &r.eip, &r.eflags};
}

}  // namespace

// The engine's registers are read once after a run and kept (known_), so
// the kernel's reads cost nothing more and a write moves only the
// registers that differ from them: a system call moves its result.
Registers Cpu::registers() const {
    if (!known_valid_) {
        int ids[10];
        std::copy(std::begin(kRegisterIds), std::end(kRegisterIds), ids);
        auto f = fields(known_);
        uc_reg_read_batch(uc_, ids, reinterpret_cast<void **>(f.data()), 10);
        known_valid_ = true;
    }
    return known_;
}

void Cpu::set_registers(const Registers &regs) {
    Registers r = regs;
    r.eflags = (r.eflags & kUserFlagsMask) | kFlagsAlwaysSet;
    auto want = fields(r);
    auto have = fields(known_);
    for (size_t i = 0; i < want.size(); ++i)
        if (!known_valid_ || *want[i] != *have[i]) write_reg(uc_, kRegisterIds[i], *want[i]);
    known_ = r;
    known_valid_ = true;
}

FpuState Cpu::fpu() const {
    FpuState f;
    f.control = read_reg16(uc_, UC_X86_REG_FPCW);
    f.status = read_reg16(uc_, UC_X86_REG_FPSW);
    f.tags = read_reg16(uc_, UC_X86_REG_FPTAG);
    f.last_opcode = read_reg16(uc_, UC_X86_REG_FOP);
    f.last_instruction = read_reg64_low(uc_, UC_X86_REG_FIP);
    f.last_operand = read_reg64_low(uc_, UC_X86_REG_FDP);
    for (int i = 0; i < 8; ++i) {
        Float80Buffer value{};
        uc_reg_read(uc_, UC_X86_REG_FP0 + i, &value);
        f.x87[i] = {value.mantissa, value.exponent};
        uc_reg_read(uc_, UC_X86_REG_XMM0 + i, f.xmm[i].data());
    }
    f.mxcsr = read_reg(uc_, UC_X86_REG_MXCSR);
    return f;
}

void Cpu::set_fpu(const FpuState &f) {
    // The status word first: it holds the top of stack that the register
    // tags and the stack are seen through.
    write_reg(uc_, UC_X86_REG_FPSW, f.status);
    write_reg(uc_, UC_X86_REG_FPCW, f.control);
    for (int i = 0; i < 8; ++i) {
        Float80Buffer value{f.x87[i].mantissa, f.x87[i].exponent};
        uc_reg_write(uc_, UC_X86_REG_FP0 + i, &value);
        uc_reg_write(uc_, UC_X86_REG_XMM0 + i, f.xmm[i].data());
    }
    write_reg(uc_, UC_X86_REG_FPTAG, f.tags);
    write_reg(uc_, UC_X86_REG_FOP, f.last_opcode);
    write_reg64(uc_, UC_X86_REG_FIP, f.last_instruction);
    write_reg64(uc_, UC_X86_REG_FDP, f.last_operand);
    write_reg(uc_, UC_X86_REG_MXCSR, f.mxcsr);
}

void Cpu::add_code_hooks() {
    Hooks &h = *hooks_;
    for (const HookRange &r : h.wanted_hooks) {
        uc_hook handle;
        uc_hook_add(uc_, &handle, UC_HOOK_CODE, reinterpret_cast<void *>(&Hooks::on_code), &h,
                    r.first, r.last);
    }
    h.wanted_hooks.clear();
    uc_ctl_remove_cache(uc_, h.block_start, uint64_t(h.block_start) + h.block_size);
    h.blocks.note_translation(h.block_size);
}

// The address a faulting instruction touched on the refused page: run it
// again with that page pointed at the physical window that holds nothing,
// where the invalid-memory hook sees the address, and put every register
// back. An access that starts on the page before faults at the page's
// first byte.
uint32_t Cpu::fault_address(uint32_t eip) {
    Hooks &h = *hooks_;
    uint32_t page = h.refused_page;
    if (h.refused_code & D7E_PF_FETCH) return eip >= page && eip - page < 0x1000 ? eip : page;
    Registers saved = registers();
    h.running = Hooks::Running::Probe;
    h.probe_seen = false;
    // The instruction's block and no further: the budget ends the run at
    // the next block, if the access does not end it first.
    uc_ctl_count_budget(uc_, 1);
    uc_emu_start(uc_, eip, 0, 0, 0);
    known_valid_ = false;
    h.running = Hooks::Running::Program;
    uc_ctl_flush_tlb(uc_);
    set_registers(saved);
    if (!h.probe_seen || h.probe_address < kProbeWindow + page ||
        h.probe_address >= kProbeWindow + page + 0x1000)
        return page;
    return uint32_t(h.probe_address - kProbeWindow);
}

// Runs from the loaded eip until an event, the end of the budget, or
// until the instruction at until is next (0: no such stop). Never a run
// with the emulator's own count argument: that is a code hook on every
// instruction, and the next run without it drops every translation
// (zeroing the whole code buffer).
int Cpu::emulate(uint32_t until) {
    Hooks &h = *hooks_;
    h.until = until;
    while (true) {
        h.have_event = false;
        h.refused = false;
        h.refused_watch = false;
        h.retranslate = false;
        uint32_t start = read_reg(uc_, UC_X86_REG_EIP);
        uc_err err = uc_emu_start(uc_, start, until, 0, 0);
        known_valid_ = false;
        int64_t executed = 0;
        bool spent = false;
        uc_ctl_count_executed(uc_, &executed, &spent);
        h.executed = uint64_t(executed);
        if (h.retranslate) {
            add_code_hooks();
            continue;
        }
        // The budget ran out at the start of a block, before it ran; the
        // emulator left eip there.
        if (spent && !h.have_event && !h.refused) {
            h.have_event = true;
            h.event = {CpuEvent::Kind::SliceEnd};
            h.eip_known = false;
        }
        h.until = 0;
        return err;
    }
}

// A block that runs on into a page it may not fetch from is refused whole,
// before any of its instructions ran, with eip at its start. On the
// processor the instructions before the one that reaches the page run,
// and the fault's eip is that instruction's first byte (on the page
// before, when it straddles the two): run them, and stop there.
void Cpu::run_up_to_refused_fetch() {
    Hooks &h = *hooks_;
    uint32_t eip = read_reg(uc_, UC_X86_REG_EIP);
    uint32_t page = h.refused_page, code = h.refused_code;
    if (eip >= page || page - eip > 2 * 0x1000 || !h.in_user_range(eip, page - eip)) return;
    uint32_t insn = h.blocks.whole_instructions_end(eip, page, h.code(eip, page - eip));
    // 15 bytes or more that do not decode are no instruction that reaches
    // the page: leave the fault where the emulator put it.
    if (insn == eip || (insn < page && page - insn >= 15)) return;
    int err = emulate(insn);
    // The stop at insn leaves a block behind that would stop there again.
    uc_ctl_remove_cache(uc_, insn, uint64_t(insn) + 1);
    if (h.have_event || h.refused || err != UC_ERR_OK || read_reg(uc_, UC_X86_REG_EIP) != insn)
        return;
    h.refused = true;
    h.refused_page = page;
    h.refused_code = code;
}

CpuEvent Cpu::run(uint64_t budget, uint64_t &executed) { return execute(budget, false, executed); }

CpuEvent Cpu::step(uint64_t &executed) {
    hooks_->stepping = true;
    CpuEvent e = execute(1, true, executed);
    hooks_->stepping = false;
    bool ran = e.kind == CpuEvent::Kind::SliceEnd || e.kind == CpuEvent::Kind::Trap ||
               e.kind == CpuEvent::Kind::Watchpoint;
    executed = ran ? 1 : 0;
    return e;
}

// Breakpoints are exact code hooks on their addresses; translated code
// there is dropped so that the hooks (or their absence) take effect.
void Cpu::set_breakpoints(const std::vector<uint32_t> &addresses) {
    bool same = addresses.size() == breakpoints_.size();
    for (size_t i = 0; same && i < addresses.size(); ++i) same = breakpoints_[i].first == addresses[i];
    if (same) return;
    // Code translated with a hook that is gone only looks for it in vain,
    // so removing needs no more than the hook itself.
    for (const auto &[at, handle] : breakpoints_) uc_hook_del(uc_, uc_hook(handle));
    breakpoints_.clear();
    for (uint32_t at : addresses) {
        uc_hook handle = 0;
        uc_hook_add(uc_, &handle, UC_HOOK_CODE, reinterpret_cast<void *>(&Hooks::on_breakpoint),
                    hooks_.get(), at, at);
        // Translated code there is dropped so that the hook takes effect;
        // where the attached space has no code, nothing is translated.
        if (hooks_->pages->page_perms(at) & kExec) uc_ctl_remove_cache(uc_, at, uint64_t(at) + 1);
        breakpoints_.push_back({at, size_t(handle)});
    }
}

void Cpu::set_block_sink(BlockSink *sink) {
    if (hooks_->sink == sink) return;
    hooks_->sink = sink;
    renew_engine();
}

void Cpu::set_watchpoints(const std::vector<Watch> &watches) {
    if (watches == hooks_->watches) return;
    hooks_->watches = watches;
    forget_pages();
}

// Runs as execute_run does, passing each instruction that touches a page
// with a watchpoint on it, until an event or the budget.
CpuEvent Cpu::execute(uint64_t budget, bool one, uint64_t &executed) {
    executed = 0;
    while (true) {
        uint64_t ran = 0;
        CpuEvent e = execute_run(budget - executed, one, ran);
        executed += ran;
        // A step counts its block whole but runs one instruction of it.
        if (hooks_->sink) hooks_->sink->run_ended(one ? std::min<uint64_t>(ran, 1) : ran);
        if (hooks_->host_x87) {
            uint32_t at = read_reg(uc_, UC_X86_REG_EIP);
            e = pass_host_x87(at, ran);
            executed += ran;
            // To the profiler, an instruction run on the host is a block of its own.
            if (hooks_->sink && ran) {
                hooks_->sink_block(uc_, at, kHostX87Length);
                hooks_->sink->run_ended(ran);
            }
            if (e.kind != CpuEvent::Kind::SliceEnd || one || executed >= budget) return e;
            continue;
        }
        if (e.kind != CpuEvent::Kind::Watchpoint || e.access != 0) return e;
        e = pass_watched_instruction(read_reg(uc_, UC_X86_REG_EIP), ran);
        executed += ran;
        if (hooks_->sink) hooks_->sink->run_ended(ran);
        if (e.kind != CpuEvent::Kind::SliceEnd || one || executed >= budget) return e;
    }
}

// The instruction at eip is one the host's x87 computes (see host_x87.h):
// a breakpoint there stops first, as anywhere; then the instruction runs
// on the host over the thread's x87 state and eip moves past it. ran is 1
// when it ran. With an unmasked exception pending the processor raises it
// instead, before the instruction runs.
CpuEvent Cpu::pass_host_x87(uint32_t eip, uint64_t &ran) {
    hooks_->host_x87 = false;
    ran = 0;
    if (!hooks_->stepping)
        for (const auto &bp : breakpoints_)
            if (bp.first == eip) return {CpuEvent::Kind::Breakpoint};
    FpuState state = fpu();
    if (!run_on_host_x87(hooks_->code(eip, kHostX87Length), eip, state))
        return {CpuEvent::Kind::Exception, kFloatingPointError};
    set_fpu(state);
    write_reg(uc_, UC_X86_REG_EIP, eip + kHostX87Length);
    known_valid_ = false;
    ran = 1;
    return {CpuEvent::Kind::SliceEnd};
}

// The instruction at eip was stopped before it ran by an access to a page
// with a watchpoint on it. Learns where it touches that page (the fault
// address probe), runs it alone with the watchpoints out of its way, then
// puts them back: a Watchpoint event when it touched a watched range as
// the watch asks, otherwise its own event (SliceEnd when it simply ran).
// ran is 1 when it ran.
CpuEvent Cpu::pass_watched_instruction(uint32_t eip, uint64_t &ran) {
    Hooks &h = *hooks_;
    uint32_t page = h.refused_page;
    uint32_t access = h.refused_code & D7E_PF_WRITE ? kWrite : kRead;
    uint32_t at = fault_address(eip);
    uint32_t size = h.probe_seen ? std::max(h.probe_size, 1u) : 0;
    std::vector<uint8_t> before = h.write_watched_bytes(page);
    bool stepping = h.stepping;
    h.watches_off = true;
    h.stepping = true;   // a breakpoint here was passed already
    uint64_t counted = 0;
    CpuEvent e = execute_run(1, true, counted);
    h.watches_off = false;
    h.stepping = stepping;
    forget_pages();
    bool done = e.kind == CpuEvent::Kind::SliceEnd;
    ran = done || e.kind == CpuEvent::Kind::Trap ? 1 : 0;
    if (!done) return e;
    if (auto hit = h.watch_hit(page, access, at, size, before))
        return {CpuEvent::Kind::Watchpoint, 0, 0, hit->first, hit->second};
    return e;
}

// One run of the emulator until an event or the budget, or of one
// instruction; an instruction that a watchpoint stopped is a Watchpoint
// event with no access yet (execute passes it).
//
// One instruction is a run with a budget of 1, which the emulator ends
// at the next block, and a code hook on the instruction after it, which
// ends the run when that one is in the same block. The block that starts
// at the instruction is translated again first, so that it sees the hook.
CpuEvent Cpu::execute_run(uint64_t budget, bool one, uint64_t &executed) {
    Hooks &h = *hooks_;
    h.check_budget = budget;
    h.check_executed = 0;
    h.check_start = h.check_size = 0;
    CpuEvent e = execute_counted_run(budget, one, executed);
    if (h.checking && !one) {
        uint32_t eip = read_reg(uc_, UC_X86_REG_EIP);
        uint64_t checked = h.checked_count(e, eip);
        if (checked != executed) {
            std::fprintf(stderr,
                         "machine: instruction count check failed: the emulator counted %llu, "
                         "the blocks %llu (event %d, eip %#x, budget %llu, block %#x+%u)\n",
                         (unsigned long long)executed, (unsigned long long)checked, int(e.kind), eip,
                         (unsigned long long)budget, h.check_start, h.check_size);
            std::abort();
        }
        ++h.checked_runs;
    }
    return e;
}

CpuEvent Cpu::execute_counted_run(uint64_t budget, bool one, uint64_t &executed) {
    Hooks &h = *hooks_;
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
    if (h.blocks.translated_bytes() > kFlushAt) renew_engine();
    uc_ctl_count_budget(uc_, std::min(budget, kNoBudget));
    h.executed = 0;
    h.block_start = h.block_size = 0;
    uc_hook after = 0;
    if (one) {
        uint32_t start = read_reg(uc_, UC_X86_REG_EIP);
        uint32_t next = h.in_user_range(start, 1) ? h.blocks.instruction_end(start, h.code(start, 16)) : start;
        if (next != start) {
            uc_hook_add(uc_, &after, UC_HOOK_CODE, reinterpret_cast<void *>(&Hooks::on_step_done), &h,
                        next, next);
            h.step_end = next;
        }
        uc_ctl_remove_cache(uc_, start, uint64_t(start) + 1);
    }
    uc_err err = uc_err(emulate(0));
    if (after) uc_hook_del(uc_, after);
    h.step_end = 0;
    fit_tlb(h.executed);
    if (!h.have_event && h.refused && err == UC_ERR_EXCEPTION && (h.refused_code & D7E_PF_FETCH)) {
        run_up_to_refused_fetch();
        err = h.have_event || !h.refused ? UC_ERR_OK : UC_ERR_EXCEPTION;
    }
    if (!h.have_event && h.refused && err == UC_ERR_EXCEPTION) {
        // A page the fill hook refused; the processor state is exact.
        uint32_t eip = read_reg(uc_, UC_X86_REG_EIP);
        if (h.refused_watch) {
            executed = h.executed;
            return {CpuEvent::Kind::Watchpoint};
        }
        CpuEvent e{CpuEvent::Kind::Exception, D7E_EXC_PAGE_FAULT, h.refused_code, fault_address(eip)};
        h.have_event = true;
        h.event = e;
        h.eip_known = false;
        executed = h.executed;
        return e;
    }
    if (!h.have_event && one && err == UC_ERR_OK) {
        // The run ended without a hook's word: the step is done.
        h.have_event = true;
        h.event = {CpuEvent::Kind::SliceEnd};
        h.eip_known = false;
    }
    if (!h.have_event) {
        uint32_t eip = read_reg(uc_, UC_X86_REG_EIP);
        if (eip < h.user_base || eip >= h.user_top) {
            // A fetch outside the user range that the emulator gave up on
            // without asking the fill hook: a page fault on the fetch.
            CpuEvent e{CpuEvent::Kind::Exception, D7E_EXC_PAGE_FAULT, D7E_PF_USER | D7E_PF_FETCH, eip};
            h.stop(uc_, e, true, eip);
        } else {
            // Stopped without telling a hook: treat it as the protection
            // fault of whatever instruction the emulator could not run.
            uint32_t vector = err == UC_ERR_INSN_INVALID ? D7E_EXC_INVALID_OP : D7E_EXC_PROTECTION;
            h.event = {CpuEvent::Kind::Exception, vector};
        }
    }
    if (h.eip_known) write_reg(uc_, UC_X86_REG_EIP, h.eip);
    known_valid_ = false;
    exception_pending_ = h.event.kind == CpuEvent::Kind::Exception && !h.eip_known;
    executed = h.executed;
    return h.event;
}

}  // namespace d7e
