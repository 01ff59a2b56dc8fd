// Where the kernel tells the profiler what runs: which thread of which
// program, and its system calls.
#include "kernel/kernel.h"
#include "profile/profiler.h"

namespace d7e {

void Kernel::attach_profiler(Profiler *profiler) {
    profiler_ = profiler;
    cpu_.set_block_sink(profiler);
}

void Kernel::profile_enter(Thread &t) {
    profiler_->enter(t.tid, t.task->name, *t.task->space, clock_instructions(), tick_);
}

void Kernel::profile_enter_nothing() { profiler_->leave(); }

void Kernel::profile_call(Thread &t, const char *name) {
    profiler_->system_call(name, t.regs, clock_instructions(), tick_);
}

void Kernel::profile_call_returned() { profiler_->system_call_returned(clock_instructions(), tick_); }

}  // namespace d7e
