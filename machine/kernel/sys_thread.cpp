// Threads and scheduling: spawn_thread, gettid, yield, deschedule,
// make_runnable, sleep and exit_thread.
#include "kernel/syscalls.h"

namespace d7e {

SysResult sys_spawn_thread(Kernel &k, Thread &t, const SysArgs &) {
    Registers regs = t.regs;
    regs.eax = 0;
    // The new thread starts without an exception handler of its own, with
    // a copy of its creator's registers: the x87/SSE ones (which the engine
    // holds while the caller runs) too, so it inherits the floating-point
    // environment, as C threads do.
    Thread *n = k.new_thread(*t.task, regs);
    if (n) n->fpu = k.fpu_of(t);
    return SysResult::ret(n ? n->tid : -1);
}

SysResult sys_gettid(Kernel &, Thread &t, const SysArgs &) {
    return SysResult::ret(t.tid);
}

// yield(-1) gives way to any other thread; yield(tid) to that thread if it
// can run, and fails (-1) when it is blocked, descheduled or does not exist.
SysResult sys_yield(Kernel &k, Thread &t, const SysArgs &a) {
    int tid = a.i(0);
    if (tid == -1 || tid == t.tid) {
        k.end_slice();
        return SysResult::ret(0);
    }
    Thread *target = k.thread(tid);
    if (!target || target->state != ThreadState::Runnable) {
        return SysResult::ret(-1);
    }
    k.prefer(*target);
    k.end_slice();
    return SysResult::ret(0);
}

// deschedule(&reject): a non-zero reject word returns at once with 0.
SysResult sys_deschedule(Kernel &k, Thread &t, const SysArgs &a) {
    uint32_t reject;
    if (!t.task->space->read_word(a.p(0), reject)) return SysResult::ret(-1);
    if (reject != 0) return SysResult::ret(0);
    k.block(t, WaitReason::Descheduled);
    return SysResult::block();
}

SysResult sys_make_runnable(Kernel &k, Thread &, const SysArgs &a) {
    Thread *target = k.thread(a.i(0));
    if (!target || target->state != ThreadState::Blocked ||
        target->wait != WaitReason::Descheduled)
        return SysResult::ret(-1);
    k.wake(*target, 0);
    return SysResult::ret(0);
}

SysResult sys_sleep(Kernel &k, Thread &t, const SysArgs &a) {
    int32_t ticks = a.i(0);
    if (ticks <= 0) return SysResult::ret(0);
    t.wake_tick = k.tick() + uint64_t(ticks);
    k.block(t, WaitReason::Sleep);
    return SysResult::block();
}

SysResult sys_exit_thread(Kernel &k, Thread &t, const SysArgs &) {
    k.end_thread(t);
    return SysResult::no_return();
}

}  // namespace d7e
