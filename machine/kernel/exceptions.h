// Processor exceptions of user threads: handed to the thread's swexn
// handler when it has one, otherwise the task is killed with a one-line
// diagnostic naming the fault and the faulting instruction.
#pragma once

#include <string>

#include "cpu/cpu.h"
#include "kernel/kernel.h"

namespace d7e {

void deliver_exception(Kernel &k, Thread &t, const CpuEvent &e);

// "page fault at 0x0 (write, not present), eip 0x1000123: mov dword ptr [eax], 1"
std::string describe_exception(const Cpu &cpu, const CpuEvent &e, uint32_t eip, const GuestMemory &memory);

// "in crash (demo.cpp:9) <- main (demo.cpp:14) <- ..." for the thread's
// registers, named from its task's program as the store holds it; empty
// when that has no symbols, and a sentence saying so when the program
// file changed since the task loaded it.
std::string call_chain_of(const ProgramStore &store, const Thread &t);

// The length in bytes of the instruction at eip; 0 when there is none to
// decode.
uint32_t instruction_length(const Cpu &cpu, uint32_t eip, const GuestMemory &memory);

}  // namespace d7e
