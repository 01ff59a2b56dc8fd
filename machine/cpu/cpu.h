// One emulated 32-bit x86 processor per task, running user code at CPL 3.
// This is the only place that knows the CPU emulator: the kernel sees
// registers, the pages the processor may touch and the events that end a
// run. Threads of a task share the engine and switch by saving and
// restoring Registers and FpuState.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <d7e/host_commands.h>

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
    };
    Kind kind = Kind::SliceEnd;
    uint32_t vector = 0;       // Trap: the vector; Exception: the exception number
    uint32_t error_code = 0;   // Exception
    uint32_t fault_addr = 0;   // page faults: the linear address
};

enum Perm : uint32_t { kRead = 1, kWrite = 2, kExec = 4 };

// Whether the instruction of size bytes at bytes is the simulation host's
// magic instruction (xchg %ebx,%ebx).
inline bool is_magic_instruction(const uint8_t *bytes, size_t size) {
    return size == D7E_MAGIC_LENGTH && bytes[0] == D7E_MAGIC_BYTE0 && bytes[1] == D7E_MAGIC_BYTE1;
}

// Decides, from the bytes of the instruction about to run, whether it is
// one that user code may not execute. Returns -1 when the instruction may
// run, otherwise the exception it raises (6 or 13); *trap_vector is set for
// int N of a kernel vector (0 otherwise).
int classify_instruction(const uint8_t *bytes, size_t size, bool (*is_kernel_vector)(uint32_t));

// What the processor may do with the page that holds an address: the Perm
// bits user code has there, 0 for none. Asked whenever the processor first
// touches a page (and again after forget()). Below the user range the
// processor finds zero pages, above it nothing.
class PageAccess {
public:
    virtual ~PageAccess() = default;
    virtual uint32_t page_perms(uint32_t addr) const = 0;
};

// A range of code a previous program left translated in an engine.
struct CodeRange {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t perms = 0;  // Perm bits, kExec among them
};

class Cpu {
public:
    // An engine and the host memory it sees at guest addresses
    // [user_base, user_top), all of it inaccessible until attach().
    Cpu(uint32_t user_base, uint32_t user_top, bool (*is_kernel_vector)(uint32_t));
    ~Cpu();
    Cpu(const Cpu &) = delete;
    Cpu &operator=(const Cpu &) = delete;

    // The host memory behind guest address user_base.
    uint8_t *memory() const { return memory_; }

    // Starts serving an address space: pages says what user code may
    // touch. Translations left by the previous one are kept where its
    // code is still there, byte for byte, at the same addresses (checked
    // before the first run), and dropped elsewhere.
    void attach(const PageAccess &pages);
    // Ends that: the memory is emptied and the processor state reset; the
    // translations of code (the executable regions, with their
    // permissions) stay for the next address space.
    void detach(const std::vector<CodeRange> &code);

    // Drops what the processor remembers of [addr, addr + size): call
    // after its permissions shrink, its host memory is replaced, or its
    // code changes behind the processor's back.
    void forget(uint32_t addr, uint32_t size);

    Registers registers() const;
    void set_registers(const Registers &regs);

    // The x87 and SSE registers. The engine holds one set; the kernel
    // swaps it when another thread of the task runs.
    FpuState fpu() const;
    void set_fpu(const FpuState &state);

    // Runs the loaded registers until an event or until budget
    // instructions have executed; executed tells how many did.
    CpuEvent run(uint64_t budget, uint64_t &executed);

    // --- What a debugger needs, and all of it: two calls. ---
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

private:
    struct Hooks;
    void open_engine();
    void close_engine();
    void renew_engine();
    void enter_user_mode();
    void add_code_hooks();
    CpuEvent execute(uint64_t budget, uint64_t count, uint64_t &executed);
    uint32_t fault_address(uint32_t eip);
    void keep_unchanged_code();
    int emulate(uint32_t until, uint64_t count = 0);
    void run_up_to_refused_fetch();

    uint8_t *memory_ = nullptr;
    // Code the previous address space left, with the bytes it had.
    struct Resident {
        CodeRange range;
        std::vector<uint8_t> bytes;
    };
    std::vector<Resident> resident_;
    bool ran_ = false;  // since attach()
    mutable Registers known_;  // what the engine holds, when known_valid_
    mutable bool known_valid_ = false;

    uc_struct *uc_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
    // The processor state right after entering user mode, and whether the
    // last run ended in an exception that the emulator still holds as
    // pending (see run()).
    uc_context *clean_ = nullptr;
    bool exception_pending_ = false;
    // Breakpoint addresses and the per-address hooks that serve them.
    std::vector<std::pair<uint32_t, size_t>> breakpoints_;
};

}  // namespace d7e
