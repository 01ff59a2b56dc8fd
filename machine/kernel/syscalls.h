// The system calls: one function per operation, named sys_<operation>,
// taking the kernel, the calling thread and the decoded argument words.
// The table that maps vectors to them, and the trace text of a call, are
// generated from interface/d7e/syscalls.def.
#pragma once

#include <cstdint>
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

// nullptr for a vector that is not the kernel's.
const SyscallInfo *find_syscall(uint32_t vector);
bool is_kernel_vector(uint32_t vector);

// "name(arg, ...)" with strings quoted and cut, buffers shown briefly;
// never host addresses, so traces of two runs compare equal.
std::string describe_call(const SyscallInfo &info, const SysArgs &args, const GuestMemory &memory);

}  // namespace d7e
