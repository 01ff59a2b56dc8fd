// How each deliberate fault gets into the kernel. A fault that only
// changes a call's result or skips its effect wraps the call in the
// dispatch table; the few that must reach inside answer the kernel's
// questions through FaultHooks. The calls themselves know nothing of
// faults.
#include <d7e/layout.h>
#include <d7e/syscall_vectors.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "kernel/exceptions.h"
#include "kernel/fault_hooks.h"
#include "kernel/syscalls.h"

namespace d7e {
namespace {

using Kind = SysResult::Kind;

bool returned(const SysResult &r, int32_t value) { return r.kind == Kind::Return && r.value == value; }

// --- wrappers: result-only faults ------------------------------------

// fork-wrong-id: the parent gets the child's id plus one.
SysResult fork_wrong_id(const SyscallHandler &fork, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = fork(k, t, a);
    if (r.kind == Kind::Return && r.value > 0) r.value += 1;
    return r;
}

// fork-child-nonzero: the child, too, is told the child's id.
SysResult fork_child_nonzero(const SyscallHandler &fork, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = fork(k, t, a);
    if (r.kind == Kind::Return && r.value > 0)
        if (Thread *child = k.thread(r.value)) child->regs.eax = uint32_t(r.value);
    return r;
}

// exec-missing-succeeds: a name the store does not hold reports success.
SysResult exec_missing_succeeds(const SyscallHandler &exec, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = exec(k, t, a);
    if (returned(r, exec_error::kNoSuchProgram)) r.value = 0;
    return r;
}

// exec-new-tid: a successful exec moves the task to a fresh id.
SysResult exec_new_tid(const SyscallHandler &exec, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = exec(k, t, a);
    if (r.kind == Kind::NoReturn) k.give_new_id(t);
    return r;
}

// wait-childless-blocks: with no child left, wait blocks for good.
SysResult wait_childless_blocks(const SyscallHandler &wait, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = wait(k, t, a);
    uint32_t status = a.p(0);
    bool status_ok = !status || t.task->space->accessible(status, 4, kWrite);
    if (returned(r, -1) && status_ok && t.task->children.empty()) {
        k.block(t, WaitReason::Child);
        return SysResult::block();
    }
    return r;
}

// exit-status-lost: the status is never recorded.
SysResult exit_status_lost(const SyscallHandler &, Kernel &, Thread &, const SysArgs &) {
    return SysResult::ret(0);
}

// print-fails: the bytes are written, the result says they were not.
SysResult print_fails(const SyscallHandler &print, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = print(k, t, a);
    if (r.kind == Kind::Return) r.value = -1;
    return r;
}

// print-drops-last-byte: the last byte of each print is left out.
SysResult print_drops_last_byte(const SyscallHandler &print, Kernel &k, Thread &t,
                                const SysArgs &a) {
    SysArgs shorter = a;
    if (a.i(0) > 0) shorter.word[0] -= 1;
    return print(k, t, shorter);
}

// spawn-wrong-id: the creator is told the new thread's id plus one.
SysResult spawn_wrong_id(const SyscallHandler &spawn, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = spawn(k, t, a);
    if (r.kind == Kind::Return && r.value > 0) r.value += 1;
    return r;
}

// spawn-other-stack: the new thread starts 64 bytes below its creator's
// stack pointer.
SysResult spawn_other_stack(const SyscallHandler &spawn, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = spawn(k, t, a);
    if (r.kind == Kind::Return && r.value > 0)
        if (Thread *n = k.thread(r.value)) n->regs.esp -= 64;
    return r;
}

// spawn-returns-id: the new thread is told its own id, like its creator.
SysResult spawn_returns_id(const SyscallHandler &spawn, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = spawn(k, t, a);
    if (r.kind == Kind::Return && r.value > 0)
        if (Thread *n = k.thread(r.value)) n->regs.eax = uint32_t(r.value);
    return r;
}

// yield-to-descheduled: a yield to a descheduled thread reports success.
SysResult yield_to_descheduled(const SyscallHandler &yield, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = yield(k, t, a);
    Thread *target = k.thread(a.i(0));
    if (returned(r, -1) && target && target->wait == WaitReason::Descheduled) r.value = 0;
    return r;
}

// deschedule-returns: the caller goes on at once.
SysResult deschedule_returns(const SyscallHandler &deschedule, Kernel &k, Thread &t,
                             const SysArgs &a) {
    SysResult r = deschedule(k, t, a);
    if (r.kind != Kind::Block) return r;
    k.make_ready(t);
    return SysResult::ret(0);
}

// make-runnable-fails: the thread stays descheduled.
SysResult make_runnable_fails(const SyscallHandler &, Kernel &, Thread &, const SysArgs &) {
    return SysResult::ret(-1);
}

// sleep-returns-early: sleep returns at once.
SysResult sleep_returns_early(const SyscallHandler &, Kernel &, Thread &, const SysArgs &) {
    return SysResult::ret(0);
}

// sleep-cut-short: every sleep lasts one tick.
SysResult sleep_cut_short(const SyscallHandler &sleep, Kernel &k, Thread &t, const SysArgs &a) {
    SysArgs one_tick = a;
    if (a.i(0) > 1) one_tick.word[0] = 1;
    return sleep(k, t, one_tick);
}

// sleep-never-wakes: a sleeping thread is never woken.
SysResult sleep_never_wakes(const SyscallHandler &sleep, Kernel &k, Thread &t, const SysArgs &a) {
    if (a.i(0) <= 0) return sleep(k, t, a);
    t.wake_tick = UINT64_MAX;
    k.block(t, WaitReason::Sleep);
    return SysResult::block();
}

// halt-returns: the machine goes on.
SysResult halt_returns(const SyscallHandler &, Kernel &, Thread &, const SysArgs &) {
    return SysResult::ret(0);
}

// remove-keeps-pages: a grant's region stays mapped, the result says it went.
SysResult remove_keeps_pages(const SyscallHandler &, Kernel &, Thread &t, const SysArgs &a) {
    const AddressSpace &space = *t.task->space;
    auto it = space.regions().find(a.p(0));
    bool grant = it != space.regions().end() && it->second.kind == RegionKind::Grant;
    return SysResult::ret(grant ? 0 : -1);
}

// grant-not-zeroed: granted pages hold 0xA5 instead of zeros.
SysResult grant_not_zeroed(const SyscallHandler &grant, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = grant(k, t, a);
    if (returned(r, 0)) {
        std::vector<uint8_t> pattern(size_t(a.i(1)), 0xa5);
        t.task->space->write(a.p(0), pattern);
    }
    return r;
}

// True when [base, base + len) overlaps a region of that kind.
bool overlaps(const AddressSpace &space, uint32_t base, uint32_t len, RegionKind kind) {
    for (const auto &[start, r] : space.regions())
        if (r.kind == kind && start < uint64_t(base) + len && base < uint64_t(start) + r.size)
            return true;
    return false;
}

// A grant refused because the range is taken (-2) or memory ran out (-3)
// is reported as made when it is one that the fault pretends to allow.
template <bool (*pretends)(Kernel &, const AddressSpace &, uint32_t, uint32_t)>
SysResult grant_faked(const SyscallHandler &grant, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = grant(k, t, a);
    if ((returned(r, -2) || returned(r, -3)) && pretends(k, *t.task->space, a.p(0), a.p(1)))
        r.value = 0;
    return r;
}
bool over_stack(Kernel &, const AddressSpace &space, uint32_t base, uint32_t len) {
    return overlaps(space, base, len, RegionKind::Stack);
}
bool over_image(Kernel &, const AddressSpace &space, uint32_t base, uint32_t len) {
    return overlaps(space, base, len, RegionKind::Image);
}
bool beyond_memory(Kernel &k, const AddressSpace &, uint32_t, uint32_t len) {
    return len / D7E_PAGE_SIZE > k.frames().total();
}

// gettid-unstable: every second call of a thread returns its id plus one.
SyscallHandlers::Wrapper gettid_unstable() {
    auto calls = std::make_shared<std::map<int, uint32_t>>();   // per thread id
    return [calls](const SyscallHandler &gettid, Kernel &k, Thread &t, const SysArgs &a) {
        SysResult r = gettid(k, t, a);
        r.value += int32_t((*calls)[t.tid]++ % 2);
        return r;
    };
}

// --- hooks: faults that reach inside ---------------------------------

class Hooks : public FaultHooks {
public:
    explicit Hooks(const KernelFaults &faults) : faults_(faults) {}

    std::optional<int32_t> reported_status(int32_t status) override {
        if (on(Fault::WaitStatusLost)) return std::nullopt;
        return on(Fault::WaitStatusWrong) ? status + 1 : status;
    }
    int reported_child_id(int id) override { return on(Fault::WaitWrongId) ? id + 1 : id; }
    // wait-childless-blocks, for the waiters already blocked (the wrapper
    // above serves new calls).
    bool releases_childless_waiters() override { return !on(Fault::WaitChildlessBlocks); }
    int32_t killed_status() override { return on(Fault::KillStatus) ? -1 : kKilledStatus; }

    // fault-not-fatal: the task steps over the instruction that faulted and
    // goes on. Each step ends the slice, so a thread that faults again and
    // again still lets the scheduler and the watchdog run; with nothing to
    // step over the task dies as usual. The kernel says so once per task.
    bool unhandled_exceptions_kill() override { return !on(Fault::FaultNotFatal); }
    bool survive_exception(Kernel &k, Thread &t, const CpuEvent &e) override {
        if (!on(Fault::FaultNotFatal)) return false;
        uint32_t length = instruction_length(t.regs.eip, *t.task->space);
        if (length == 0) return false;
        if (told_.insert(t.task->id).second)
            k.report("machine: task " + std::to_string(t.task->id) + " (" + t.task->name +
                     ") not killed: " + describe_exception(e, t.regs.eip, *t.task->space));
        t.regs.eip += length;
        k.end_slice();
        return true;
    }

    // kernel-memory-readable: zero pages below the user range, page 0 excepted.
    void prepare_space(AddressSpace &space) override {
        if (on(Fault::KernelMemoryReadable))
            space.show_below_user_range(D7E_PAGE_SIZE, D7E_USER_BASE - D7E_PAGE_SIZE);
    }
    bool print_reaches_console() override { return !on(Fault::PrintLosesText); }
    void exec_arguments(const std::string &name, std::vector<std::string> &args) override {
        if (on(Fault::ExecDropsArgs)) args = {name};
        if (on(Fault::ExecCutsArgs))
            for (auto &arg : args) arg = arg.substr(0, 15);
    }
    LoadFaults load_faults() override {
        LoadFaults f;
        f.bss_not_zeroed = on(Fault::BssNotZeroed);
        f.data_tail_lost = on(Fault::DataTailLost);
        f.image_writable = on(Fault::ImageWritable);
        f.code_tail_lost = on(Fault::CodeTailLost);
        return f;
    }

private:
    bool on(Fault f) const { return faults_.on(f); }

    KernelFaults faults_;
    std::set<int> told_;   // fault-not-fatal: tasks already told of
};

}  // namespace

std::unique_ptr<FaultHooks> install_faults(const KernelFaults &faults, SyscallHandlers &calls) {
    if (faults.none()) return std::make_unique<FaultHooks>();
    // Wrapped in this order: a later wrapper sees what the earlier ones
    // made of the call (the child's id before fork-wrong-id changes it, a
    // refused grant before a faked one is reported as made).
    const struct {
        Fault fault;
        uint32_t vector;
        SyscallHandlers::Wrapper wrapper;
    } wrappers[] = {
        {Fault::ForkChildNonzero, D7E_SYS_fork, fork_child_nonzero},
        {Fault::ForkWrongId, D7E_SYS_fork, fork_wrong_id},
        {Fault::ExecMissingSucceeds, D7E_SYS_exec, exec_missing_succeeds},
        {Fault::ExecNewTid, D7E_SYS_exec, exec_new_tid},
        {Fault::WaitChildlessBlocks, D7E_SYS_wait, wait_childless_blocks},
        {Fault::ExitStatusLost, D7E_SYS_set_exit_status, exit_status_lost},
        {Fault::GettidUnstable, D7E_SYS_gettid, gettid_unstable()},
        {Fault::PrintFails, D7E_SYS_print, print_fails},
        {Fault::PrintDropsLastByte, D7E_SYS_print, print_drops_last_byte},
        {Fault::SpawnOtherStack, D7E_SYS_spawn_thread, spawn_other_stack},
        {Fault::SpawnReturnsId, D7E_SYS_spawn_thread, spawn_returns_id},
        {Fault::SpawnWrongId, D7E_SYS_spawn_thread, spawn_wrong_id},
        {Fault::YieldToDescheduled, D7E_SYS_yield, yield_to_descheduled},
        {Fault::DescheduleReturns, D7E_SYS_deschedule, deschedule_returns},
        {Fault::MakeRunnableFails, D7E_SYS_make_runnable, make_runnable_fails},
        {Fault::SleepNeverWakes, D7E_SYS_sleep, sleep_never_wakes},
        {Fault::SleepReturnsEarly, D7E_SYS_sleep, sleep_returns_early},
        {Fault::SleepCutShort, D7E_SYS_sleep, sleep_cut_short},
        {Fault::HaltReturns, D7E_SYS_halt, halt_returns},
        {Fault::RemoveKeepsPages, D7E_SYS_remove_pages, remove_keeps_pages},
        {Fault::GrantNotZeroed, D7E_SYS_grant_frames, grant_not_zeroed},
        {Fault::GrantOverStack, D7E_SYS_grant_frames, grant_faked<over_stack>},
        {Fault::GrantOverImage, D7E_SYS_grant_frames, grant_faked<over_image>},
        {Fault::GrantHuge, D7E_SYS_grant_frames, grant_faked<beyond_memory>},
    };
    for (const auto &w : wrappers)
        if (faults.on(w.fault)) calls.wrap(w.vector, w.wrapper);
    return std::make_unique<Hooks>(faults);
}

}  // namespace d7e
