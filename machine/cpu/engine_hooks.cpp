// The emulator's hooks. Each that ends a run says why in the run's one
// RunExit; the fill hook answers from the attached pages and refuses what
// they refuse (and what a watchpoint asks about), exactly, like a page
// fault.
#include "cpu/engine_hooks.h"

#include "cpu/host_x87.h"
#include "cpu/uc_registers.h"

#include <d7e/ureg.h>

#include <algorithm>
#include <cstring>

namespace d7e {

NoPages kNoPages;

EngineHooks::EngineHooks(uint8_t *h, uint64_t base, uint64_t bytes, uint32_t ub, uint32_t ut,
                         bool (*kv)(uint32_t))
    : host(h), physical_base(base), user_base(ub), user_top(ut), blocks(kv), drops(bytes / 0x1000, 0),
      is_kernel_vector(kv) {}

void EngineHooks::end(uc_engine *uc, RunExit e) {
    if (exit.why != RunExit::Why::None && !exit.refused()) return;
    exit = e;
    uc_emu_stop(uc);
}

void EngineHooks::refuse(RunExit e) {
    if (exit.why != RunExit::Why::None && !exit.refused()) return;
    exit = e;
}

const uint8_t *EngineHooks::code(uint32_t at, uint32_t size) {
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

uint64_t EngineHooks::stamp(uint32_t addr) const {
    uint64_t frame = pages->page_frame(addr);
    if (!frame) return 0;
    uint64_t index = (frame - physical_base) >> 12;
    return index << 32 | drops[index];
}

const CodeBlock &EngineHooks::lookup_block(uint32_t at, uint32_t size) {
    CodePlace place{stamp(at), stamp(at + size - 1)};
    bool writable = (pages->page_perms(at) | pages->page_perms(at + size - 1)) & kWrite;
    return blocks.lookup(at, size, place, code(at, size), writable);
}

uint32_t EngineHooks::watched_kinds(uint32_t page) const {
    if (watches.empty() || watches_off || running != Running::Program) return 0;
    return watches.kinds_on(page);
}

bool EngineHooks::wants_hooks(const CodeBlock &b) {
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

void EngineHooks::on_check_block(uc_engine *, uint64_t address, uint32_t size, void *user) {
    auto *h = static_cast<EngineHooks *>(user);
    h->check.block(*h, static_cast<uint32_t>(address), size);
}

// The profiler's view of the program's blocks, while one is attached. A
// block stopped before it runs ends its run, so the run's count gives it
// nothing.
void EngineHooks::on_sink_block(uc_engine *uc, uint64_t address, uint32_t size, void *user) {
    auto *h = static_cast<EngineHooks *>(user);
    if (h->running == Running::Program) h->sink_block(uc, uint32_t(address), size);
}

void EngineHooks::sink_block(uc_engine *uc, uint32_t at, uint32_t size) {
    if (sink->block(at, size)) sink->frame_registers(read_reg(uc, UC_X86_REG_EBP), read_reg(uc, UC_X86_REG_ESP));
}

// Told of each block the emulator translates, before it first runs: every
// translation counts towards the code buffer's use, and a block of the
// program whose per-instruction hooks do not exist yet stops the run
// before it starts, to be translated again once they do.
void EngineHooks::on_translated(uc_engine *uc, uint64_t address, uint32_t size, uint32_t, void *user) {
    auto *h = static_cast<EngineHooks *>(user);
    uint32_t at = static_cast<uint32_t>(address);
    h->blocks.note_translation(size);
    if (h->running != Running::Program || at == h->until || !h->in_user_range(at, size)) return;
    const CodeBlock &b = h->lookup_block(at, size);
    if (!b.hooks.empty() && h->wants_hooks(b)) {
        h->exit = {RunExit::Why::TranslateAgain};
        h->block_start = at;
        h->block_size = size;
        uc_emu_stop(uc);
    }
}

void EngineHooks::on_code(uc_engine *uc, uint64_t address, uint32_t size, void *user) {
    auto *h = static_cast<EngineHooks *>(user);
    uint32_t at = static_cast<uint32_t>(address);
    if (h->probing() || !h->in_user_range(at, size)) return;
    if (at == h->step_end) {
        h->end(uc, RunExit::at(RunExit::Why::StepDone, at));
        return;
    }
    const uint8_t *bytes = h->code(at, size);
    if (is_host_x87_instruction(bytes, size)) {
        h->end(uc, RunExit::at(RunExit::Why::HostX87, at));
        return;
    }
    if (is_magic_instruction(bytes, size)) {
        h->end(uc, RunExit::at(RunExit::Why::Magic, at));
        return;
    }
    int exception = classify_instruction(bytes, size, h->is_kernel_vector);
    if (exception >= 0) {
        RunExit e = RunExit::exception(uint32_t(exception));
        e.eip_exact = true;
        e.eip = at;
        h->end(uc, e);
    }
}

// The instruction after the one a step runs, in the same block.
void EngineHooks::on_step_done(uc_engine *uc, uint64_t address, uint32_t, void *user) {
    auto *h = static_cast<EngineHooks *>(user);
    uint32_t at = static_cast<uint32_t>(address);
    if (h->running != Running::Program || at != h->step_end) return;
    h->end(uc, RunExit::at(RunExit::Why::StepDone, at));
}

// A debugger's breakpoint: one exact hook per address.
void EngineHooks::on_breakpoint(uc_engine *uc, uint64_t address, uint32_t size, void *user) {
    auto *h = static_cast<EngineHooks *>(user);
    uint32_t at = static_cast<uint32_t>(address);
    if (h->probing() || h->entering() || h->stepping || !h->in_user_range(at, size)) return;
    h->end(uc, RunExit::at(RunExit::Why::Breakpoint, at));
}

void EngineHooks::on_interrupt(uc_engine *uc, uint32_t vector, void *user) {
    auto *h = static_cast<EngineHooks *>(user);
    // Processor exceptions use vectors below 32; everything above is an
    // int N that the code check let through, i.e. a kernel vector.
    if (vector >= 32) {
        RunExit e{RunExit::Why::Trap};
        e.vector = vector;
        h->end(uc, e);
    } else {
        h->end(uc, RunExit::exception(vector));
    }
}

bool EngineHooks::on_tlb_fill(uc_engine *, uint64_t vaddr, uc_mem_type type, uc_tlb_entry *out, void *user) {
    auto *h = static_cast<EngineHooks *>(user);
    uint32_t page = static_cast<uint32_t>(vaddr);
    if (h->probing() && page == h->probe_page) {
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
            RunExit e{RunExit::Why::WatchedPage};
            e.error_code = D7E_PF_USER | D7E_PF_PRESENT | (need == kWrite ? D7E_PF_WRITE : 0);
            e.address = page;
            h->refuse(e);
            return false;
        }
        m = h->pages->map_page(page, need);
    }
    uint32_t perms = m.perms & ~watched;
    if ((perms & need) != need) {
        RunExit e{RunExit::Why::RefusedPage};
        e.error_code = D7E_PF_USER;
        if (perms) e.error_code |= D7E_PF_PRESENT;
        if (need == kWrite) e.error_code |= D7E_PF_WRITE;
        if (need == kExec) e.error_code |= D7E_PF_FETCH;
        e.address = page;
        h->refuse(e);
        return false;
    }
    out->paddr = m.physical;
    out->perms = uc_prot((perms & kRead ? UC_PROT_READ : 0) | (perms & kWrite ? UC_PROT_WRITE : 0) |
                         (perms & kExec ? UC_PROT_EXEC : 0));
    return true;
}

bool EngineHooks::on_bad_memory(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t,
                                void *user) {
    auto *h = static_cast<EngineHooks *>(user);
    if (h->probing()) {
        h->probe_seen = true;
        h->probe_address = address;
        h->probe_size = uint32_t(std::max(size, 0));
        return false;
    }
    // Every page the fill hook allows is backed, so this is memory the
    // emulator reached some other way: a page fault as well.
    uint32_t code = D7E_PF_USER;
    if (type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT) code |= D7E_PF_WRITE;
    bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    if (fetch) code |= D7E_PF_FETCH;
    RunExit e = RunExit::exception(D7E_EXC_PAGE_FAULT, code, static_cast<uint32_t>(address));
    e.eip_exact = fetch;
    e.eip = fetch ? static_cast<uint32_t>(address) : 0;
    h->end(uc, e);
    return false;
}

bool EngineHooks::on_invalid_instruction(uc_engine *uc, void *user) {
    auto *h = static_cast<EngineHooks *>(user);
    h->end(uc, RunExit::exception(D7E_EXC_INVALID_OP));
    return false;
}

}  // namespace d7e
