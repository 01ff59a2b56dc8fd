// How each deliberate fault gets into the kernel. A fault that only
// changes a call's result or skips its effect wraps the call in the
// dispatch table (or the delivery of exceptions); the few that must reach
// inside answer the kernel's questions through FaultHooks: the loader's
// faults edit the image once it is loaded, and the one that shows memory
// below the user range is an address space that answers the processor
// differently. The calls, the loader and memory know nothing of faults.
#include <d7e/layout.h>
#include <d7e/syscall_vectors.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "kernel/exceptions.h"
#include "kernel/fault_hooks.h"
#include "kernel/syscalls.h"
#include "loader/elf_loader.h"

namespace d7e {
namespace {

using Kind = SysResult::Kind;

// What the faults leave where zeros belong (granted pages, uninitialised
// data): a value no test mistakes for zero.
constexpr uint8_t kGarbage = 0xa5;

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
    if (returned(r, kFailed) && status_ok && t.task->children.empty()) {
        k.block(t, WaitReason::Child);
        return SysResult::block();
    }
    return r;
}

// exit-status-lost: the status is never recorded.
SysResult exit_status_lost(const SyscallHandler &, Kernel &, Thread &, const SysArgs &) {
    return SysResult::ret(0);
}

// print-loses-text: the call checks and answers as print does, but no
// byte reaches the console.
SysResult print_loses_text(const SyscallHandler &, Kernel &, Thread &t, const SysArgs &a) {
    return SysResult::ret(print_arguments_valid(t, a) ? 0 : kFailed);
}

// The argument vector of the program the thread has just started, read
// back from the entry frame build_initial_stack laid out.
std::vector<std::string> started_args(const Thread &t) {
    const AddressSpace &space = *t.task->space;
    uint32_t argc = 0, argv = 0;
    space.read_word(t.regs.esp + 4, argc);
    space.read_word(t.regs.esp + 8, argv);
    std::vector<std::string> args;
    for (uint32_t i = 0; i < argc; ++i) {
        uint32_t text = 0;
        space.read_word(argv + 4 * i, text);
        args.push_back(space.read_string(text, kMaxArgLength).value_or(""));
    }
    return args;
}

// A successful exec whose new program starts with edited arguments, on the
// stack it would have had with them.
template <void (*edit)(const std::string &name, std::vector<std::string> &args)>
SysResult exec_edits_args(const SyscallHandler &exec, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = exec(k, t, a);
    if (r.kind != Kind::NoReturn) return r;
    std::vector<std::string> args = started_args(t);
    edit(t.task->name, args);
    AddressSpace &space = *t.task->space;
    for (const auto &[start, region] : space.regions())
        if (region.kind == RegionKind::Stack) {
            space.remove(start, RegionKind::Stack);
            break;
        }
    Registers regs;
    if (build_initial_stack(space, args, t.regs.eip, regs)) t.regs = regs;
    return r;
}

// exec-drops-args: the new program gets its name alone.
void drop_args(const std::string &name, std::vector<std::string> &args) { args = {name}; }

// exec-cuts-args: each argument is cut to its first 15 bytes.
void cut_args(const std::string &, std::vector<std::string> &args) {
    for (auto &arg : args) arg = arg.substr(0, 15);
}

// print-fails: the bytes are written, the result says they were not.
SysResult print_fails(const SyscallHandler &print, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = print(k, t, a);
    if (r.kind == Kind::Return) r.value = kFailed;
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
    if (returned(r, kFailed) && target && target->wait == WaitReason::Descheduled) r.value = 0;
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
    return SysResult::ret(kFailed);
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
    return SysResult::ret(grant ? 0 : kFailed);
}

// grant-not-zeroed: granted pages hold kGarbage instead of zeros.
SysResult grant_not_zeroed(const SyscallHandler &grant, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = grant(k, t, a);
    if (returned(r, 0)) {
        std::vector<uint8_t> pattern(size_t(a.i(1)), kGarbage);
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

// A grant refused because the range is taken or memory ran out is
// reported as made when it is one that the fault pretends to allow.
template <bool (*pretends)(Kernel &, const AddressSpace &, uint32_t, uint32_t)>
SysResult grant_faked(const SyscallHandler &grant, Kernel &k, Thread &t, const SysArgs &a) {
    SysResult r = grant(k, t, a);
    if ((returned(r, grant_error::kRangeTaken) || returned(r, grant_error::kOutOfMemory)) &&
        pretends(k, *t.task->space, a.p(0), a.p(1)))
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

// fault-not-fatal: the task steps over the instruction that faulted and
// goes on. Each step ends the slice, so a thread that faults again and
// again still lets the scheduler and the watchdog run; with nothing to
// step over the task dies as usual. The kernel says so once per task.
SyscallHandlers::ExceptionWrapper fault_not_fatal() {
    auto told = std::make_shared<std::set<int>>();   // tasks already told of
    return [told](const SyscallHandlers::ExceptionHandler &deliver, Kernel &k, Thread &t,
                  const CpuEvent &e) {
        uint32_t length = t.handler ? 0 : instruction_length(k.cpu(), t.regs.eip, *t.task->space);
        if (length == 0) return deliver(k, t, e);
        if (told->insert(t.task->id).second)
            k.report("machine: task " + std::to_string(t.task->id) + " (" + t.task->name +
                     ") not killed: " + describe_exception(k.cpu(), e, t.regs.eip, *t.task->space));
        t.regs.eip += length;
        k.end_slice();
    };
}

// --- hooks: faults that reach inside ---------------------------------

// kernel-memory-readable: user code may read zero pages below the user
// range, page 0 excepted; the kernel's own accessors still refuse them.
class ShowsBelowUserRange : public AddressSpace {
public:
    explicit ShowsBelowUserRange(MachineMemory memory)
        : AddressSpace(memory), zero_(memory.physical.physical(PhysicalMemory::kZero)) {}

    uint32_t page_perms(uint32_t addr) const override {
        return shown(addr) ? kRead : AddressSpace::page_perms(addr);
    }
    PageMapping map_page(uint32_t addr, uint32_t need) override {
        if (!shown(addr)) return AddressSpace::map_page(addr, need);
        return {kRead, need == kRead ? zero_ : 0};
    }
    uint64_t page_frame(uint32_t addr) const override {
        return shown(addr) ? zero_ : AddressSpace::page_frame(addr);
    }

private:
    static bool shown(uint32_t addr) { return addr >= D7E_PAGE_SIZE && addr < D7E_USER_BASE; }
    uint64_t zero_;
};

// The loader's faults, as edits of the image just loaded: what a faulty
// loader would have left in memory.

void zero(AddressSpace &space, uint64_t from, uint64_t to) {
    if (to > from) space.poke(uint32_t(from), std::vector<uint8_t>(size_t(to - from), 0));
}

uint64_t page_down(uint64_t v) { return v & ~uint64_t(D7E_PAGE_SIZE - 1); }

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
    // kill-status: a killed task ends as if it had exited with -1.
    int32_t killed_status() override { return on(Fault::KillStatus) ? -1 : kKilledStatus; }

    // fault-not-fatal (the wrapper above): a debugger need not stop at a
    // fault that does not kill.
    bool unhandled_exceptions_kill() override { return !on(Fault::FaultNotFatal); }

    std::unique_ptr<AddressSpace> new_space(MachineMemory memory) override {
        if (on(Fault::KernelMemoryReadable)) return std::make_unique<ShowsBelowUserRange>(memory);
        return FaultHooks::new_space(memory);
    }

    void image_loaded(const ElfImage &image, AddressSpace &space) override {
        for (const ElfSegment &s : image.segments) {
            uint64_t start = page_down(s.vaddr);
            uint64_t file_end = uint64_t(s.vaddr) + s.filesz;
            // data-tail-lost: writable segments: only the first page is copied.
            if (on(Fault::DataTailLost) && (s.perms & kWrite))
                zero(space, std::min<uint64_t>(file_end, start + D7E_PAGE_SIZE), file_end);
            // code-tail-lost: code over several pages: the last page is not copied.
            uint64_t last_page = page_down(file_end - 1);
            if (on(Fault::CodeTailLost) && (s.perms & kExec) && s.filesz > 0 && last_page > start)
                zero(space, last_page, file_end);
            // bss-not-zeroed: uninitialised data hold a pattern.
            if (on(Fault::BssNotZeroed) && s.memsz > s.filesz)
                space.poke(uint32_t(file_end), std::vector<uint8_t>(s.memsz - s.filesz, kGarbage));
            // image-writable: every segment is mapped writable.
            if (on(Fault::ImageWritable)) space.protect(uint32_t(start), s.perms | kWrite);
        }
    }

private:
    bool on(Fault f) const { return faults_.on(f); }

    KernelFaults faults_;
};

}  // namespace

std::unique_ptr<FaultHooks> install_faults(const KernelFaults &faults, SyscallHandlers &calls) {
    if (faults.none()) return std::make_unique<FaultHooks>();
    // Wrapped in this order: a later wrapper sees what the earlier ones
    // made of the call (the child's id before fork-wrong-id changes it, a
    // refused grant before a faked one is reported as made, a print that
    // lost its text before print-fails changes its result).
    const struct {
        Fault fault;
        uint32_t vector;
        SyscallHandlers::Wrapper wrapper;
    } wrappers[] = {
        {Fault::ForkChildNonzero, D7E_SYS_fork, fork_child_nonzero},
        {Fault::ForkWrongId, D7E_SYS_fork, fork_wrong_id},
        {Fault::ExecDropsArgs, D7E_SYS_exec, exec_edits_args<drop_args>},
        {Fault::ExecCutsArgs, D7E_SYS_exec, exec_edits_args<cut_args>},
        {Fault::ExecMissingSucceeds, D7E_SYS_exec, exec_missing_succeeds},
        {Fault::ExecNewTid, D7E_SYS_exec, exec_new_tid},
        {Fault::WaitChildlessBlocks, D7E_SYS_wait, wait_childless_blocks},
        {Fault::ExitStatusLost, D7E_SYS_set_exit_status, exit_status_lost},
        {Fault::GettidUnstable, D7E_SYS_gettid, gettid_unstable()},
        {Fault::PrintLosesText, D7E_SYS_print, print_loses_text},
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
    if (faults.on(Fault::FaultNotFatal)) calls.wrap_exception(fault_not_fatal());
    return std::make_unique<Hooks>(faults);
}

}  // namespace d7e
