// The machine's one emulated 32-bit x86 processor, running user code at
// CPL 3. This is the only place that knows the CPU emulator: the kernel
// sees registers, the pages the processor may touch and the events that
// end a run. Every task runs on it: threads switch by saving and restoring
// Registers and FpuState, tasks by attaching their address space as well.
// Translated code belongs to physical frames, so tasks that share a
// program's frames share its translations.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <d7e/host_commands.h>

#include "cpu/block_sink.h"

struct uc_struct;
struct uc_context;

namespace d7e {

// The user-visible register file of a thread.
struct Registers {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    uint32_t esi = 0, edi = 0, ebp = 0, esp = 0;
    uint32_t eip = 0, eflags = 0x202;
};

// The x87 and SSE state of a thread. A fresh one is what the processor
// holds after reset and fninit: control word 0x037f (every exception
// masked, 64-bit precision, round to nearest), an empty register stack and
// MXCSR 0x1f80 (every exception masked, round to nearest). Compiled code
// relies on those values: with precision control 0, for one, double
// arithmetic would round to single precision.
struct FpuState {
    struct X87Register {
        uint64_t mantissa = 0;
        uint16_t exponent = 0;  // and the sign in bit 15
    };
    uint16_t control = 0x037f;
    uint16_t status = 0;              // top of stack in bits 11-13
    uint16_t tags = 0xffff;           // two bits per register; 3: empty
    uint16_t last_opcode = 0;
    uint32_t last_instruction = 0;    // address of the last x87 instruction
    uint32_t last_operand = 0;        // and of its memory operand
    std::array<X87Register, 8> x87{}; // the physical registers R0-R7
    uint32_t mxcsr = 0x1f80;
    std::array<std::array<uint8_t, 16>, 8> xmm{};
};

// Selectors of the flat user segments every thread runs with.
constexpr uint32_t kUserCodeSelector = 0x1b;
constexpr uint32_t kUserDataSelector = 0x23;

// Flags a user program may hold; everything else (IOPL, NT, RF, VM,
// VIF, VIP and the trap flag) stays clear, and IF stays set.
constexpr uint32_t kUserFlagsMask = 0x00240cd5;  // CF PF AF ZF SF DF OF AC ID
constexpr uint32_t kFlagsAlwaysSet = 0x202;      // IF and the reserved bit 1

struct CpuEvent {
    enum class Kind {
        SliceEnd,    // the instruction budget ran out
        Trap,        // int N of a kernel vector; eip is past the instruction
        Exception,   // a processor exception; eip at the faulting instruction
        Magic,       // xchg %ebx,%ebx about to execute at eip
        Breakpoint,  // a debugger's breakpoint address reached; nothing of it ran
        Watchpoint,  // an instruction touched a watched range; it has run
    };
    Kind kind = Kind::SliceEnd;
    uint32_t vector = 0;       // Trap: the vector; Exception: the exception number
    uint32_t error_code = 0;   // Exception
    uint32_t fault_addr = 0;   // page faults: the linear address; Watchpoint: the watched byte touched
    uint32_t access = 0;       // Watchpoint: kRead or kWrite
};

enum Perm : uint32_t { kRead = 1, kWrite = 2, kExec = 4 };

// A debugger's watchpoint: the accesses (kRead, kWrite or both) to
// [addr, addr + length) that stop a run.
struct Watch {
    uint32_t addr = 0;
    uint32_t length = 0;
    uint32_t kinds = 0;
    bool operator==(const Watch &) const = default;
};

// Whether the instruction of size bytes at bytes is the simulation host's
// magic instruction (xchg %ebx,%ebx).
inline bool is_magic_instruction(const uint8_t *bytes, size_t size) {
    return size == D7E_MAGIC_LENGTH && bytes[0] == D7E_MAGIC_BYTE0 && bytes[1] == D7E_MAGIC_BYTE1;
}

// Decides, from the bytes of the instruction about to run, whether it is
// one that user code may not execute. Returns -1 when the instruction may
// run, otherwise the exception it raises (D7E_EXC_INVALID_OP or
// D7E_EXC_PROTECTION); *trap_vector is set for
// int N of a kernel vector (0 otherwise).
int classify_instruction(const uint8_t *bytes, size_t size, bool (*is_kernel_vector)(uint32_t));

// Where the processor finds a page, and what it may do there.
struct PageMapping {
    uint32_t perms = 0;     // Perm bits the processor may use the page with
    uint64_t physical = 0;  // of its frame
};

// What the processor may do with the page that holds an address, and
// where it is. Asked whenever the processor first touches a page (and
// again after Cpu::flush). Addresses outside the user range are refused
// unless the pages say otherwise.
class PageAccess {
public:
    virtual ~PageAccess() = default;
    // The Perm bits user code has on the page of addr, 0 for none.
    virtual uint32_t page_perms(uint32_t addr) const = 0;
    // The page of addr for an access that needs need (one Perm bit) and
    // that page_perms allows; perms may leave out kWrite (while the frame
    // is shared, say), and a write then asks again.
    virtual PageMapping map_page(uint32_t addr, uint32_t need) = 0;
    // The physical address of the frame that holds the bytes of addr's
    // page now, 0 when the page is not mapped.
    virtual uint64_t page_frame(uint32_t addr) const = 0;
};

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

private:
    struct Hooks;
    void open_engine();
    void close_engine();
    void renew_engine();
    void enter_user_mode();
    void add_code_hooks();
    CpuEvent execute(uint64_t budget, bool one, uint64_t &executed);
    CpuEvent execute_run(uint64_t budget, bool one, uint64_t &executed);
    CpuEvent execute_counted_run(uint64_t budget, bool one, uint64_t &executed);
    CpuEvent pass_watched_instruction(uint32_t eip, uint64_t &ran);
    CpuEvent pass_host_x87(uint32_t eip, uint64_t &ran);
    uint32_t fault_address(uint32_t eip);
    void forget_pages();
    void fit_tlb(uint64_t executed);
    int emulate(uint32_t until);
    void run_up_to_refused_fetch();

    uint8_t *host_;
    uint64_t physical_base_;
    uint64_t bytes_;
    mutable Registers known_;  // what the engine holds, when known_valid_
    mutable bool known_valid_ = false;

    uc_struct *uc_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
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
};

}  // namespace d7e
