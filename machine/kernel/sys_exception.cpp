// Exceptions: swexn, handler invocation and the death of a task that has
// no handler. A handler runs on its exception stack as handler(arg, ureg)
// with the ureg record just below esp3; it is uninstalled before it runs.
#include <d7e/layout.h>
#include <d7e/ureg.h>

#include <cstdio>
#include <cstring>

#include "text/line_escape.h"
#include "kernel/exceptions.h"
#include "kernel/syscalls.h"
#include "store/program_store.h"
#include "symbols/call_chain.h"
#include "text/hex.h"

namespace d7e {
namespace {

constexpr uint32_t kUregSize = sizeof(ureg_t);

// Flags a ureg handed to swexn may not set. Records that try are refused.
constexpr uint32_t kTrapFlag = 0x100, kIoPrivilege = 0x3000, kNestedTask = 0x4000,
                   kResumeFlag = 0x10000, kVirtual8086 = 0x20000, kVirtualInterrupt = 0x80000,
                   kVirtualInterruptPending = 0x100000;
constexpr uint32_t kForbiddenFlags = kTrapFlag | kIoPrivilege | kNestedTask | kResumeFlag |
                                     kVirtual8086 | kVirtualInterrupt | kVirtualInterruptPending;

ureg_t make_ureg(const Thread &t, const CpuEvent &e) {
    ureg_t u{};
    const Registers &r = t.regs;
    u.cause = e.vector;
    u.cr2 = e.vector == D7E_EXC_PAGE_FAULT ? e.fault_addr : 0;
    u.ds = u.es = u.fs = u.gs = kUserDataSelector;
    u.edi = r.edi;
    u.esi = r.esi;
    u.ebp = r.ebp;
    u.zero = 0;
    u.ebx = r.ebx;
    u.edx = r.edx;
    u.ecx = r.ecx;
    u.eax = r.eax;
    u.error_code = e.error_code;
    u.eip = r.eip;
    u.cs = kUserCodeSelector;
    u.eflags = (r.eflags & kUserFlagsMask) | kFlagsAlwaysSet;
    u.esp = r.esp;
    u.ss = kUserDataSelector;
    return u;
}

const char *exception_name(uint32_t vector) {
    switch (vector) {
    case D7E_EXC_DIVIDE: return "divide error";
    case D7E_EXC_DEBUG: return "debug exception";
    case D7E_EXC_BREAKPOINT: return "breakpoint";
    case D7E_EXC_OVERFLOW: return "overflow";
    case D7E_EXC_BOUND: return "bound range exceeded";
    case D7E_EXC_INVALID_OP: return "invalid opcode";
    case D7E_EXC_PROTECTION: return "general protection fault";
    case D7E_EXC_PAGE_FAULT: return "page fault";
    case D7E_EXC_FPU: return "floating-point error";
    case D7E_EXC_ALIGNMENT: return "alignment check";
    default: return nullptr;
    }
}

// The instruction at eip as text, and its length in bytes (0 when there
// is none to decode), decoded by the processor's own disassembler.
std::string disassemble(const Cpu &cpu, uint32_t eip, const GuestMemory &memory, uint32_t *length = nullptr) {
    if (length) *length = 0;
    uint8_t bytes[15];
    size_t n = 0;
    while (n < sizeof bytes && memory.read(eip + uint32_t(n), std::span<uint8_t>(bytes + n, 1))) ++n;
    if (n == 0) return "(no instruction there)";
    std::string text = "(undecodable bytes)";
    if (auto insn = cpu.decode_instruction(eip, std::span<const uint8_t>(bytes, n))) {
        text = insn->text;
        if (length) *length = insn->length;
    } else if (n < sizeof bytes) {
        // The bytes run into a page that cannot be read, as when an
        // instruction starts on the last bytes of the code: show them.
        text = "(instruction cut off at " + hex(eip + uint32_t(n)) + ":";
        for (size_t i = 0; i < n; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02x", bytes[i]);
            text += byte;
        }
        text += ")";
    }
    return text;
}

bool user_address(uint32_t a) { return a >= D7E_USER_BASE && a < D7E_USER_TOP; }

}  // namespace

// A program file rebuilt or written over since the task loaded it would
// name other functions, so then the chain says that instead.
std::string call_chain_of(const ProgramStore &store, const Thread &t) {
    ProgramVersion now;
    auto bytes = store.load(t.task->name, nullptr, &now);
    if (!bytes) return "";
    if (!(now == t.task->version))
        return "no call chain: " + t.task->name + " changed in the store since it was loaded";
    auto symbols = ProgramSymbols::read(std::move(*bytes));
    if (!symbols) return "";
    return describe_call_chain(*symbols, t.regs, *t.task->space);
}

uint32_t instruction_length(const Cpu &cpu, uint32_t eip, const GuestMemory &memory) {
    uint32_t length = 0;
    disassemble(cpu, eip, memory, &length);
    return length;
}

std::string describe_exception(const Cpu &cpu, const CpuEvent &e, uint32_t eip, const GuestMemory &memory) {
    std::string head;
    const char *name = exception_name(e.vector);
    if (e.vector == D7E_EXC_PAGE_FAULT) {
        const char *access = (e.error_code & D7E_PF_FETCH) ? "fetch"
                           : (e.error_code & D7E_PF_WRITE) ? "write" : "read";
        const char *kind = (e.error_code & D7E_PF_PRESENT) ? "protection" : "not present";
        head = "page fault at " + hex(e.fault_addr);
        // Only code segments of the image are executable (the stricter rule:
        // 32-bit paging alone lets code run from any readable page), so
        // the report says so for a person who relied on that.
        if ((e.error_code & D7E_PF_FETCH) && (e.error_code & D7E_PF_PRESENT))
            head += " (execute from a non-executable page)";
        else
            head += std::string(" (") + access + ", " + kind + ")";
    } else if (name) {
        head = name;
    } else {
        head = "exception " + std::to_string(e.vector);
    }
    return head + ", eip " + hex(eip) + ": " + disassemble(cpu, eip, memory);
}

namespace {

// A fault in the trace, one line however the description reads.
void trace_fault(Kernel &k, Thread &t, const std::string &what, const std::string &outcome) {
    if (k.tracing()) k.trace(t.tid, "fault(" + escape_line(what) + ")", outcome);
}

}  // namespace

void deliver_exception(Kernel &k, Thread &t, const CpuEvent &e) {
    Task &task = *t.task;
    if (t.handler) {
        if (k.tracing())
            trace_fault(k, t, describe_exception(k.cpu(), e, t.regs.eip, *task.space), "handler " + hex(t.handler->eip));
        SwexnHandler h = *t.handler;
        t.handler.reset();
        ureg_t u = make_ureg(t, e);
        uint32_t top = h.esp3 & ~3u;
        uint32_t ureg_addr = top - kUregSize;
        uint32_t frame[3] = {0, h.arg, ureg_addr};  // return slot, arg, ureg
        uint32_t sp = ureg_addr - sizeof frame;
        if (top >= kUregSize + sizeof frame &&
            task.space->write(ureg_addr, {reinterpret_cast<const uint8_t *>(&u), kUregSize}) &&
            task.space->write(sp, {reinterpret_cast<const uint8_t *>(frame), sizeof frame})) {
            t.regs.esp = sp;
            t.regs.eip = h.eip;
            return;
        }
        std::string why = describe_exception(k.cpu(), e, t.regs.eip, *task.space) + " (exception stack unusable)";
        trace_fault(k, t, why, "killed");
        k.kill_task(task, why);
        return;
    }
    std::string chain = call_chain_of(k.store(), t);
    std::string why = describe_exception(k.cpu(), e, t.regs.eip, *task.space) + (chain.empty() ? "" : "; " + chain);
    trace_fault(k, t, why, "killed");
    k.kill_task(task, why);
}

// swexn(esp3, eip, arg, newureg): everything is checked before anything
// changes, so a refused call leaves handler and registers as they were.
SysResult sys_swexn(Kernel &, Thread &t, const SysArgs &a) {
    uint32_t esp3 = a.p(0), eip = a.p(1), arg = a.p(2), newureg = a.p(3);
    bool install = eip != 0;
    if (install && (!user_address(eip) || esp3 <= D7E_USER_BASE || esp3 > D7E_USER_TOP))
        return SysResult::ret(swexn_error::kBadHandler);
    if (!install && esp3 != 0) return SysResult::ret(swexn_error::kBadHandler);  // half a removal

    ureg_t u{};
    if (newureg) {
        if (!t.task->space->read(newureg, {reinterpret_cast<uint8_t *>(&u), kUregSize}))
            return SysResult::ret(swexn_error::kBadRecord);
        // A record may only describe user state: user selectors everywhere,
        // no privileged flags.
        if (u.cs != kUserCodeSelector || u.ss != kUserDataSelector || u.ds != kUserDataSelector ||
            u.es != kUserDataSelector || u.fs != kUserDataSelector || u.gs != kUserDataSelector)
            return SysResult::ret(swexn_error::kBadSelectors);
        if (u.eflags & kForbiddenFlags) return SysResult::ret(swexn_error::kBadFlags);
    }

    if (install)
        t.handler = SwexnHandler{esp3, eip, arg};
    else
        t.handler.reset();
    if (!newureg) return SysResult::ret(0);

    Registers &r = t.regs;
    r.edi = u.edi;
    r.esi = u.esi;
    r.ebp = u.ebp;
    r.ebx = u.ebx;
    r.edx = u.edx;
    r.ecx = u.ecx;
    r.eax = u.eax;
    r.eip = u.eip;
    r.esp = u.esp;
    r.eflags = (u.eflags & kUserFlagsMask) | kFlagsAlwaysSet;
    return SysResult::no_return();
}

}  // namespace d7e
