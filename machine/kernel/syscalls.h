// The system calls: one function per operation, named sys_<operation>,
// taking the kernel, the calling thread and the decoded argument words.
// The table that maps vectors to them, and the trace text of a call, are
// generated from interface/d7e/syscalls.def.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "kernel/kernel.h"

namespace d7e {

using SyscallFn = SysResult (*)(Kernel &, Thread &, const SysArgs &);

enum class SyscallShape { NONE, REG, PACKET };

struct SyscallInfo {
    uint32_t vector;
    const char *name;
    SyscallShape shape;
    const char *kinds;   // one letter per argument, see syscalls.def
    SyscallFn fn;
};

#define D7E_SYSCALL(vector, name, shape, kinds) \
    SysResult sys_##name(Kernel &k, Thread &t, const SysArgs &a);
#include <d7e/syscalls.def>
#undef D7E_SYSCALL

// print's check of its arguments: a length of at least 0 over readable
// bytes.
bool print_arguments_valid(const Thread &t, const SysArgs &a);

// nullptr for a vector that is not the kernel's.
const SyscallInfo *find_syscall(uint32_t vector);
bool is_kernel_vector(uint32_t vector);

// "name(arg, ...)" with strings quoted and cut, buffers shown briefly;
// never host addresses, so traces of two runs compare equal.
std::string describe_call(const SyscallInfo &info, const SysArgs &args, const GuestMemory &memory);

// A call as the kernel's dispatch table holds it.
using SyscallHandler = std::function<SysResult(Kernel &, Thread &, const SysArgs &)>;

// The kernel's dispatch table: every operation's function, each of which a
// deliberate fault may wrap at start-up.
class SyscallHandlers {
public:
    SyscallHandlers();
    // The handler of a vector of the table.
    const SyscallHandler &operator[](uint32_t vector) const { return handlers_[vector & 0xff]; }

    // A wrapper gets the handler it replaces and decides whether to call it.
    using Wrapper =
        std::function<SysResult(const SyscallHandler &call, Kernel &, Thread &, const SysArgs &)>;
    void wrap(uint32_t vector, Wrapper wrapper);

    // What the kernel does with a processor exception no debugger took
    // (deliver_exception), which may be wrapped the same way.
    using ExceptionHandler = std::function<void(Kernel &, Thread &, const CpuEvent &)>;
    using ExceptionWrapper =
        std::function<void(const ExceptionHandler &deliver, Kernel &, Thread &, const CpuEvent &)>;
    const ExceptionHandler &exception() const { return exception_; }
    void wrap_exception(ExceptionWrapper wrapper);

private:
    std::array<SyscallHandler, 256> handlers_;
    ExceptionHandler exception_;
};

}  // namespace d7e
