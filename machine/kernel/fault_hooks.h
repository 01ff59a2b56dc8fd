// The few places where a deliberate fault must reach inside the kernel
// instead of wrapping a system call in the dispatch table (or the
// delivery of exceptions): the kernel asks
// these questions of its hooks, and a sound kernel's hooks (this class as
// it stands) give the sound answers. install_faults() builds the hooks of
// one run and wraps the calls whose faults change only a result or skip an
// effect.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "kernel/abi.h"
#include "kernel/fault_catalog.h"
#include "loader/elf_loader.h"
#include "memory/address_space.h"

namespace d7e {

class Kernel;
class SyscallHandlers;
struct Thread;

class FaultHooks {
public:
    virtual ~FaultHooks() = default;

    // wait: the status stored for a reaped child; nullopt stores none.
    virtual std::optional<int32_t> reported_status(int32_t status) { return status; }
    // wait: the id returned for a reaped child.
    virtual int reported_child_id(int id) { return id; }
    // wait: whether waiters whose last child another thread reaped get -1.
    virtual bool releases_childless_waiters() { return true; }
    // The status a task killed by the kernel ends with.
    virtual int32_t killed_status() { return kKilledStatus; }
    // Whether an exception no handler serves kills its task.
    virtual bool unhandled_exceptions_kill() { return true; }
    // A new, empty address space.
    virtual std::unique_ptr<AddressSpace> new_space(MachineMemory memory) {
        return std::make_unique<AddressSpace>(memory);
    }
    // A program image just loaded into space, before its read-only pages
    // are shared and its stack is built.
    virtual void image_loaded(const ElfImage &, AddressSpace &) {}
};

// The hooks for the faults switched on, with the calls they concern
// wrapped in calls; sound hooks when none is on.
std::unique_ptr<FaultHooks> install_faults(const KernelFaults &faults, SyscallHandlers &calls);

}  // namespace d7e
