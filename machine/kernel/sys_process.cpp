// Processes: fork, exec, wait and the ways a task ends.
#include <cstring>
#include <stdexcept>

#include "kernel/syscalls.h"
#include "loader/elf_loader.h"
#include "store/program_store.h"

namespace d7e {
namespace {

// The argument vector of exec, copied out of the caller; nullopt when it
// is unreadable, unterminated or beyond the limits.
std::optional<std::vector<std::string>> read_vector(const AddressSpace &space, uint32_t addr) {
    std::vector<std::string> args;
    if (addr == 0) return std::nullopt;
    size_t bytes = 0;
    for (size_t i = 0;; ++i) {
        if (i > kMaxArgs) return std::nullopt;
        uint32_t entry;
        if (!space.read_word(addr + 4 * uint32_t(i), entry)) return std::nullopt;
        if (entry == 0) return args;
        if (i == kMaxArgs) return std::nullopt;
        auto text = space.read_string(entry, kMaxArgLength);
        if (!text) return std::nullopt;
        bytes += text->size() + 1;
        if (bytes > kMaxArgBytes) return std::nullopt;
        args.push_back(std::move(*text));
    }
}

}  // namespace

SysResult sys_fork(Kernel &k, Thread &t, const SysArgs &) {
    Task &parent = *t.task;
    if (!k.room_for_task()) return SysResult::ret(fork_error::kNoRoom);
    auto space = k.new_space();
    if (!space->copy_from(*parent.space)) return SysResult::ret(fork_error::kOutOfMemory);
    Registers regs = t.regs;
    regs.eax = 0;
    Task *child = k.new_task(parent.id, parent.name, std::move(space), regs);
    if (!child) return SysResult::ret(fork_error::kNoRoom);
    child->version = parent.version;
    // The child is a copy of the calling thread, its exception handler and
    // its x87/SSE state (which the engine holds while the caller runs) included.
    child->threads.front()->handler = t.handler;
    child->threads.front()->fpu = k.fpu_of(t);
    return SysResult::ret(child->id);
}

SysResult sys_exec(Kernel &k, Thread &t, const SysArgs &a) {
    Task &task = *t.task;
    if (task.threads.size() != 1) return SysResult::ret(exec_error::kOtherThreads);
    auto name = task.space->read_string(a.p(0), kMaxNameLength);
    if (!name) return SysResult::ret(exec_error::kBadName);
    auto args = read_vector(*task.space, a.p(1));
    if (!args) return SysResult::ret(exec_error::kBadArguments);
    ProgramVersion version;
    auto bytes = k.store().load(*name, nullptr, &version);
    // A program the store lists but cannot hand over (too large, no longer
    // a regular file) is there and refused, not missing.
    if (!bytes && k.store().contains(*name)) return SysResult::ret(exec_error::kNotAnExecutable);
    if (!bytes) return SysResult::ret(exec_error::kNoSuchProgram);
    std::string why;
    auto image = parse_elf(*bytes, why);
    if (!image) return SysResult::ret(exec_error::kNotAnExecutable);
    // Build the new image completely before the old one goes.
    Registers regs;
    auto space = k.load_program(*image, *bytes, *args, regs);
    if (!space) return SysResult::ret(exec_error::kOutOfMemory);
    task.space = std::move(space);
    std::string was = std::move(task.name);
    task.name = *name;
    task.version = version;
    t.regs = regs;
    k.reset_fpu(t);
    t.handler.reset();
    k.program_replaced(t, was);
    return SysResult::no_return();
}

SysResult sys_wait(Kernel &k, Thread &t, const SysArgs &a) {
    uint32_t status = a.p(0);
    if (status && !t.task->space->accessible(status, 4, kWrite)) return SysResult::ret(kFailed);
    t.status_ptr = status;
    int32_t result;
    if (k.reap_into(t, result)) return SysResult::ret(result);
    if (t.task->children.empty()) return SysResult::ret(kFailed);
    k.block(t, WaitReason::Child);
    return SysResult::block();
}

SysResult sys_exit_task(Kernel &k, Thread &t, const SysArgs &a) {
    k.end_task(*t.task, a.i(0));
    return SysResult::no_return();
}

SysResult sys_set_exit_status(Kernel &, Thread &t, const SysArgs &a) {
    t.task->exit_status = a.i(0);
    return SysResult::ret(0);
}

}  // namespace d7e
