// The CPU emulator behind Cpu: one engine per task, entered at CPL 3
// through an iret from a throwaway ring-0 page, then driven by four hooks.
// A code hook over the user range counts instructions (preemption), keeps
// the reported eip exact on faults, spots the magic instruction and stops
// instructions that user code may not run; the interrupt, invalid-memory
// and invalid-instruction hooks turn everything else into events.
#include "cpu/cpu.h"

#include <unicorn/unicorn.h>

static_assert(UC_API_MAJOR > 2 || (UC_API_MAJOR == 2 && UC_API_MINOR >= 1),
              "the machine needs Unicorn 2.1 or newer");

#include <array>
#include <cstring>
#include <stdexcept>

namespace d7e {
namespace {

// The ring-0 page used once, to enter user mode; unmapped right after.
constexpr uint32_t kEntryPage = 0x000f0000;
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

// First bytes that need a closer look in the code hook.
constexpr std::array<bool, 256> make_interesting() {
    std::array<bool, 256> t{};
    for (int b : {0x26, 0x2e, 0x36, 0x3e, 0x64, 0x65, 0x66, 0x67, 0xf0, 0xf2, 0xf3,
                  0xf4, 0xfa, 0xfb, 0xe4, 0xe5, 0xe6, 0xe7, 0xec, 0xed, 0xee, 0xef,
                  0x6c, 0x6d, 0x6e, 0x6f, 0xf1, 0x8e, 0x07, 0x17, 0x1f, 0xc4, 0xc5,
                  0xea, 0x9a, 0xca, 0xcb, 0xcf, 0xcd, 0xff, 0x0f, 0x87})
        t[b] = true;
    return t;
}
constexpr std::array<bool, 256> kInteresting = make_interesting();

uint32_t read_reg(uc_engine *uc, int reg) {
    uint32_t value = 0;
    uc_reg_read(uc, reg, &value);
    return value;
}

void write_reg(uc_engine *uc, int reg, uint32_t value) { uc_reg_write(uc, reg, &value); }

// The emulator passes the 16-bit x87 registers through the low half of a
// 32-bit word and an 80-bit one as its 64-bit mantissa followed by the
// 16-bit sign and exponent.
uint16_t read_reg16(uc_engine *uc, int reg) {
    uint32_t value = 0;
    uc_reg_read(uc, reg, &value);
    return uint16_t(value);
}

struct Float80Buffer {
    uint64_t mantissa;
    uint16_t exponent;
};

}  // namespace

struct Cpu::Hooks {
    uint8_t *host_base;
    uint32_t user_base;
    uint32_t user_top;
    bool (*is_kernel_vector)(uint32_t);
    uint64_t budget = 0;
    uint64_t executed = 0;
    bool have_event = false;
    bool eip_known = false;
    uint32_t eip = 0;
    CpuEvent event;

    void stop(uc_engine *uc, CpuEvent e, bool at_known_eip, uint32_t at) {
        if (have_event) return;
        have_event = true;
        event = e;
        eip_known = at_known_eip;
        eip = at;
        uc_emu_stop(uc);
    }

    static void on_code(uc_engine *uc, uint64_t address, uint32_t size, void *user) {
        auto *h = static_cast<Hooks *>(user);
        uint32_t at = static_cast<uint32_t>(address);
        if (h->executed >= h->budget) {
            h->stop(uc, {CpuEvent::Kind::SliceEnd}, true, at);
            return;
        }
        const uint8_t *bytes = h->host_base + (at - h->user_base);
        if (kInteresting[bytes[0]]) {
            if (size == 2 && bytes[0] == 0x87 && bytes[1] == 0xdb) {
                h->stop(uc, {CpuEvent::Kind::Magic}, true, at);
                return;
            }
            int exception = classify_instruction(bytes, size, h->is_kernel_vector);
            if (exception >= 0) {
                h->stop(uc, {CpuEvent::Kind::Exception, uint32_t(exception)}, true, at);
                return;
            }
        }
        ++h->executed;
    }

    static void on_interrupt(uc_engine *uc, uint32_t vector, void *user) {
        auto *h = static_cast<Hooks *>(user);
        // Processor exceptions use vectors below 32; everything above is an
        // int N that the code hook let through, i.e. a kernel vector.
        if (vector >= 32)
            h->stop(uc, {CpuEvent::Kind::Trap, vector}, false, 0);
        else
            h->stop(uc, {CpuEvent::Kind::Exception, vector}, false, 0);
    }

    static bool on_bad_memory(uc_engine *uc, uc_mem_type type, uint64_t address, int,
                              int64_t, void *user) {
        auto *h = static_cast<Hooks *>(user);
        uint32_t code = 0x4;  // from user mode
        if (type == UC_MEM_WRITE_PROT || type == UC_MEM_READ_PROT || type == UC_MEM_FETCH_PROT)
            code |= 0x1;
        if (type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT) code |= 0x2;
        bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        if (fetch) code |= 0x10;  // instruction fetch
        CpuEvent e{CpuEvent::Kind::Exception, 14, code, static_cast<uint32_t>(address)};
        h->stop(uc, e, fetch, static_cast<uint32_t>(address));
        return false;
    }

    static bool on_invalid_instruction(uc_engine *uc, void *user) {
        auto *h = static_cast<Hooks *>(user);
        h->stop(uc, {CpuEvent::Kind::Exception, 6}, false, 0);
        return false;
    }
};

Cpu::Cpu(uint8_t *host_base, uint32_t user_base, uint32_t user_top,
         bool (*is_kernel_vector)(uint32_t))
    : hooks_(std::make_unique<Hooks>()) {
    hooks_->host_base = host_base;
    hooks_->user_base = user_base;
    hooks_->user_top = user_top;
    hooks_->is_kernel_vector = is_kernel_vector;
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK)
        throw std::runtime_error("cannot open the CPU emulator");
    uc_hook handle;
    uc_hook_add(uc_, &handle, UC_HOOK_CODE, reinterpret_cast<void *>(&Hooks::on_code),
                hooks_.get(), user_base, user_top - 1);
    uc_hook_add(uc_, &handle, UC_HOOK_INTR, reinterpret_cast<void *>(&Hooks::on_interrupt),
                hooks_.get(), 1, 0);
    uc_hook_add(uc_, &handle, UC_HOOK_MEM_INVALID,
                reinterpret_cast<void *>(&Hooks::on_bad_memory), hooks_.get(), 1, 0);
    uc_hook_add(uc_, &handle, UC_HOOK_INSN_INVALID,
                reinterpret_cast<void *>(&Hooks::on_invalid_instruction), hooks_.get(), 1, 0);
    enter_user_mode();
}

Cpu::~Cpu() {
    if (clean_) uc_context_free(clean_);
    if (uc_) uc_close(uc_);
}

// Starts at CPL 0 with a flat descriptor table and irets into the user
// segments; from then on the engine stays at CPL 3 and threads only swap
// general registers, so the ring-0 page is removed again.
void Cpu::enter_user_mode() {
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
    write_reg(uc_, UC_X86_REG_SS, 0x10);  // a 32-bit stack segment for the iret frame
    write_reg(uc_, UC_X86_REG_ESP, kEntryStack);
    // The user range is not mapped yet, so the run ends right after the
    // iret, when the first user instruction cannot be fetched. (A counted
    // run would leave the engine to flush, and touch, its whole code
    // buffer on the next start.)
    uc_emu_start(uc_, kEntryCode, 0, 0, 0);
    hooks_->have_event = false;
    uc_mem_unmap(uc_, kEntryPage, 0x1000);
    if ((read_reg(uc_, UC_X86_REG_CS) & 3) != 3)
        throw std::runtime_error("the CPU emulator did not enter user mode");
    // A new engine leaves the x87 and SSE control registers at 0, which no
    // processor does; start from the state after reset.
    set_fpu(FpuState{});
    if (uc_context_alloc(uc_, &clean_) != UC_ERR_OK || uc_context_save(uc_, clean_) != UC_ERR_OK)
        throw std::runtime_error("cannot save the CPU emulator's state");
}

bool Cpu::map(uint32_t addr, uint32_t size, uint32_t perms, uint8_t *host) {
    uint32_t p = 0;
    if (perms & kRead) p |= UC_PROT_READ;
    if (perms & kWrite) p |= UC_PROT_WRITE;
    if (perms & kExec) p |= UC_PROT_EXEC;
    return uc_mem_map_ptr(uc_, addr, size, p, host) == UC_ERR_OK;
}

bool Cpu::unmap(uint32_t addr, uint32_t size) { return uc_mem_unmap(uc_, addr, size) == UC_ERR_OK; }

Registers Cpu::registers() const {
    Registers r;
    r.eax = read_reg(uc_, UC_X86_REG_EAX);
    r.ebx = read_reg(uc_, UC_X86_REG_EBX);
    r.ecx = read_reg(uc_, UC_X86_REG_ECX);
    r.edx = read_reg(uc_, UC_X86_REG_EDX);
    r.esi = read_reg(uc_, UC_X86_REG_ESI);
    r.edi = read_reg(uc_, UC_X86_REG_EDI);
    r.ebp = read_reg(uc_, UC_X86_REG_EBP);
    r.esp = read_reg(uc_, UC_X86_REG_ESP);
    r.eip = read_reg(uc_, UC_X86_REG_EIP);
    r.eflags = read_reg(uc_, UC_X86_REG_EFLAGS);
    return r;
}

void Cpu::set_registers(const Registers &r) {
    write_reg(uc_, UC_X86_REG_EAX, r.eax);
    write_reg(uc_, UC_X86_REG_EBX, r.ebx);
    write_reg(uc_, UC_X86_REG_ECX, r.ecx);
    write_reg(uc_, UC_X86_REG_EDX, r.edx);
    write_reg(uc_, UC_X86_REG_ESI, r.esi);
    write_reg(uc_, UC_X86_REG_EDI, r.edi);
    write_reg(uc_, UC_X86_REG_EBP, r.ebp);
    write_reg(uc_, UC_X86_REG_ESP, r.esp);
    write_reg(uc_, UC_X86_REG_EIP, r.eip);
    write_reg(uc_, UC_X86_REG_EFLAGS, (r.eflags & kUserFlagsMask) | kFlagsAlwaysSet);
}

FpuState Cpu::fpu() const {
    FpuState f;
    f.control = read_reg16(uc_, UC_X86_REG_FPCW);
    f.status = read_reg16(uc_, UC_X86_REG_FPSW);
    f.tags = read_reg16(uc_, UC_X86_REG_FPTAG);
    f.last_opcode = read_reg16(uc_, UC_X86_REG_FOP);
    f.last_instruction = read_reg(uc_, UC_X86_REG_FIP);
    f.last_operand = read_reg(uc_, UC_X86_REG_FDP);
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
    write_reg(uc_, UC_X86_REG_FIP, f.last_instruction);
    write_reg(uc_, UC_X86_REG_FDP, f.last_operand);
    write_reg(uc_, UC_X86_REG_MXCSR, f.mxcsr);
}

CpuEvent Cpu::run(uint64_t budget, uint64_t &executed) {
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
        set_registers(r);
        set_fpu(f);
        exception_pending_ = false;
    }
    h.budget = budget;
    h.executed = 0;
    h.have_event = false;
    uint32_t start = read_reg(uc_, UC_X86_REG_EIP);
    uc_err err = uc_emu_start(uc_, start, 0, 0, 0);
    executed = h.executed;
    if (!h.have_event) {
        uint32_t eip = read_reg(uc_, UC_X86_REG_EIP);
        if (eip < h.user_base || eip >= h.user_top) {
            // The emulator gives up on some fetches outside the user range
            // (address 0 among them) without calling the memory hook; on
            // the processor that is a page fault on the fetch.
            h.stop(uc_, {CpuEvent::Kind::Exception, 14, 0x4 | 0x10, eip}, true, eip);
        } else {
            // Stopped without telling a hook: treat it as the protection
            // fault of whatever instruction the emulator could not run.
            h.event = {CpuEvent::Kind::Exception, err == UC_ERR_INSN_INVALID ? 6u : 13u};
        }
    }
    if (h.eip_known) write_reg(uc_, UC_X86_REG_EIP, h.eip);
    exception_pending_ = h.event.kind == CpuEvent::Kind::Exception && !h.eip_known;
    return h.event;
}

}  // namespace d7e
