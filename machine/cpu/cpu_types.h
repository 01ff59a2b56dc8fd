// The processor's vocabulary, shared by the machine's CPU layer and the
// kernel: a thread's registers and x87/SSE state, the events that end a
// run, page permissions, watchpoints, and the PageAccess through which the
// processor finds the pages of the attached address space.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <d7e/host_commands.h>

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
// D7E_EXC_PROTECTION). int N of a kernel vector (is_kernel_vector) may
// run: it traps into the kernel.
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

// One instruction as the disassembler reads it: "mov dword ptr [eax], 1"
// and its length in bytes.
struct DecodedInstruction {
    std::string text;
    uint32_t length = 0;
};

}  // namespace d7e
