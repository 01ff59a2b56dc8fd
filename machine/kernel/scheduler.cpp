// The scheduler: threads run in round robin, each for a slice of
// instructions, until the machine is told to stop or nothing can happen.
#include <algorithm>

#include "kernel/kernel.h"

namespace d7e {

void Kernel::make_ready(Thread &t) {
    t.state = ThreadState::Runnable;
    t.wait = WaitReason::None;
    if (!t.queued && t.tid != idle_tid_ && &t != current_) {
        t.queued = true;
        ready_.push_back(t.tid);
    }
}

void Kernel::block(Thread &t, WaitReason why) {
    t.state = ThreadState::Blocked;
    t.wait = why;
    if (why == WaitReason::Sleep) next_wake_ = std::min(next_wake_, t.wake_tick);
}

void Kernel::wake(Thread &t, int32_t result) {
    t.regs.eax = uint32_t(result);
    if (!t.trace_call.empty()) {
        trace(t.tid, t.trace_call, std::to_string(result));
        t.trace_call.clear();
    }
    make_ready(t);
}

void Kernel::stop(StopReason reason) {
    if (stop_.kind == StopReason::Kind::None) stop_ = reason;
}

Thread *Kernel::pick() {
    if (preferred_) {
        int preferred_tid = preferred_;
        Thread *t = thread(preferred_tid);
        preferred_ = 0;
        auto at = std::find(ready_.begin(), ready_.end(), preferred_tid);
        if (t && t->state == ThreadState::Runnable && at != ready_.end()) {
            ready_.erase(at);
            t->queued = false;
            return t;
        }
    }
    while (!ready_.empty()) {
        int tid = ready_.front();
        ready_.pop_front();
        Thread *t = thread(tid);
        if (!t) continue;
        t->queued = false;
        if (t->state == ThreadState::Runnable) return t;
    }
    return nullptr;
}

StopReason Kernel::run() {
    while (stop_.kind == StopReason::Kind::None) {
        graveyard_.clear();
        dead_tasks_.clear();
        if (watchdog_expired()) {
            stop({StopReason::Kind::TimedOut});
            break;
        }
        auto now = std::chrono::steady_clock::now();
        if (outside_->poll_due(moment(), now - last_poll_ > std::chrono::milliseconds(10)))
            poll_frontend(0);
        if (stop_.kind != StopReason::Kind::None) break;
        if (frontend_.paused()) {
            // Paused from the monitor: the real clock does not count it.
            poll_frontend(50);
            clock_origin_ += std::chrono::steady_clock::now() - now;
            continue;
        }
        if (debugger_) {
            debug_point();
            if (stop_.kind != StopReason::Kind::None) break;
        }
        if (checkpoints_) checkpoint();
        if (rest_while_spinning()) continue;
        if (Thread *t = pick())
            run_thread(*t);
        else if (!idle_wait())
            break;
    }
    // Calls still blocked when the machine stops belong in the trace too.
    for (auto &[tid, t] : threads_) {
        if (t->trace_call.empty()) continue;
        trace(tid, t->trace_call, "(unfinished)");
        t->trace_call.clear();
    }
    graveyard_.clear();
    dead_tasks_.clear();
    return stop_;
}

// A slice ends where a block of the processor starts once its budget is
// used up, as the processor looks at the budget only there. A debugger's
// step can use it up inside a block: the thread then goes on to the end
// of that block before the slice ends, as it would have without the
// debugger, so that a run under gdb is preempted at the same instructions.
// Under a debugger each pass asks debugging.cpp one question, whose
// answer says whether t runs on and how.
void Kernel::run_thread(Thread &t) {
    current_ = &t;
    slice_over_ = false;
    uint64_t left = kSliceInstructions;
    bool inside_block = false, slice_left = true;
    if (t.tid != idle_tid_) last_tid_ = t.tid;
    while (true) {
        bool stepping = false;
        // Marked as the rare case: without it the compiler laid out the
        // ordinary pass so that a system call's round trip took 4% longer.
        if (debugger_) [[unlikely]] {
            DebugTurn turn = debug_turn(t, slice_left);
            if (turn == DebugTurn::Stop) break;
            stepping = turn == DebugTurn::Step;
        } else if (!runs_on(t, slice_left)) {
            break;
        }
        Cpu &cpu = cpu_;
        cpu.attach(*t.task->space);
        load_fpu(t);
        cpu.set_registers(t.regs);
        if (profiler_) profile_enter(t);
        uint64_t executed = 0;
        uint32_t at = t.regs.eip;
        // Going back, a run stops short of the goal, the slice going on.
        uint64_t budget = left ? left : 1;
        if (debugger_ && !stepping) budget = rewind_budget(budget);
        bool capped = budget < (left ? left : 1);
        CpuEvent e = stepping ? cpu.step(executed) : cpu.run(budget, executed);
        t.regs = cpu.registers();
        inside_block = stepping && e.kind == CpuEvent::Kind::SliceEnd && executed == 1 && !ends_block(t, at);
        left -= std::min(left, executed);
        advance_clock(executed);
        switch (e.kind) {
        case CpuEvent::Kind::SliceEnd: if (!stepping && !capped) left = 0; break;
        case CpuEvent::Kind::Trap: spin_.calls++; handle_trap(t, e.vector); break;
        case CpuEvent::Kind::Exception: handle_exception(t, e); break;
        case CpuEvent::Kind::Magic: spin_.calls++; handle_magic(t); break;
        case CpuEvent::Kind::Breakpoint:
            if (!rewind_hit(t, e)) debug_hold({DebugStop::Kind::Breakpoint, t.tid, {}});
            break;
        case CpuEvent::Kind::Watchpoint:
            if (!rewind_hit(t, e)) debug_hold({DebugStop::Kind::Watchpoint, t.tid, e});
            break;
        }
        slice_left = left > 0 || inside_block;
    }
    current_ = nullptr;
    if (profiler_) profile_enter_nothing();
    if (t.state == ThreadState::Runnable && t.tid != idle_tid_) make_ready(t);
}

// Whether t runs on in its slice: it still can, its slice has something
// left and the machine goes on.
bool Kernel::runs_on(const Thread &t, bool slice_left) const {
    return slice_left && !slice_over_ && t.state == ThreadState::Runnable && stop_.kind == StopReason::Kind::None;
}

// Whether the instruction at eip in t's task ends a block of the processor.
bool Kernel::ends_block(const Thread &t, uint32_t eip) const {
    uint8_t bytes[15];
    for (size_t size = sizeof bytes; size > 0; --size)
        if (t.task->space->read(eip, std::span<uint8_t>(bytes, size)))
            return cpu_.ends_translation_block(eip, std::span<const uint8_t>(bytes, size));
    return true;
}

// The processor keeps the x87/SSE state of the thread that ran last, so
// it moves only when another thread runs: a machine running one thread at
// a time never pays for it.
void Kernel::load_fpu(Thread &t) {
    if (fpu_holder_ == &t) return;
    if (fpu_holder_) fpu_holder_->fpu = cpu_.fpu();
    cpu_.set_fpu(t.fpu);
    fpu_holder_ = &t;
}

}  // namespace d7e
