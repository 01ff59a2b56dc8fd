// The kernel's side of the debugger: holding the machine, single steps,
// which exceptions stop in the debugger, and what it may look at. The
// protocol itself lives in debug/.
#include <d7e/ureg.h>

#include <algorithm>
#include <chrono>

#include "host/sim_host.h"
#include "kernel/fault_hooks.h"
#include "kernel/kernel.h"
#include "symbols/program_symbols.h"
#include "text/hex.h"

namespace d7e {

DebugResume Kernel::debug_hold(const DebugStop &stop_at) {
    auto held_from = std::chrono::steady_clock::now();
    // Steps and execs hold only until gdb moves on by itself.
    bool brief = stop_at.kind == DebugStop::Kind::Stepped || stop_at.kind == DebugStop::Kind::Exec;
    bool shown = !brief || frontend_.shows_brief_holds();
    if (shown) frontend_.held(held_text(stop_at));
    DebugResume r = debugger_->hold(*this, stop_at);
    if (shown) frontend_.held("");
    // The real clock does not count the time held; --timeout does, since
    // it bounds the run whatever the debugger does.
    auto held = std::chrono::steady_clock::now() - held_from;
    clock_origin_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(held);
    last_poll_ = std::chrono::steady_clock::now();
    debug_.stepping_tid = 0;
    debug_.step_ran = false;
    debug_.range_start = r.range_start;
    debug_.range_end = r.range_end;
    switch (r.kind) {
    case DebugResume::Kind::Step:
        if (Thread *t = thread(r.step_tid)) {
            debug_.stepping_tid = t->tid;
            if (t != current_) {
                end_slice();
                prefer(*t);
            }
        }
        break;
    case DebugResume::Kind::Kill:
        // A held fault's task dies of its fault (trap.cpp); any other is
        // killed here.
        if (!killed_by_its_fault(stop_at, r)) {
            Task *victim = task(r.kill_task);
            if (victim && !victim->ended && stop_.kind == StopReason::Kind::None) kill_task(*victim, "by gdb");
        }
        break;
    case DebugResume::Kind::Continue:
    case DebugResume::Kind::Detach:
        break;
    }
    return r;
}

bool Kernel::killed_by_its_fault(const DebugStop &stop, const DebugResume &r) {
    if (r.kind != DebugResume::Kind::Kill || stop.kind != DebugStop::Kind::Exception) return false;
    if (stop.event.vector == D7E_EXC_BREAKPOINT) return false;   // int3 is no fault to die of
    Thread *t = thread(stop.tid);
    return t && t->task && t->task->id == r.kill_task;
}

void Kernel::debug_point() {
    // Going back holds for nothing on the way.
    if (debug_.goal.mode != RewindGoal::Mode::None) return;
    if (!debug_.owed.empty()) {
        DebugStop owed = debug_.owed.front();
        debug_.owed.pop_front();
        // The thread shown is one still alive.
        owed.tid = shown_tid();
        if (owed.tid > 0 && debugger_->attached()) debug_hold(owed);
        return;
    }
    if (debugger_->wants_hold(*this)) debug_hold({DebugStop::Kind::Interrupted, shown_tid(), {}});
}

// A step that ran is over once its thread is back (a call it made may
// have blocked in between); then, if t runs on, the debugger's breakpoints
// and watchpoints for its program go to the processor, and a stepped
// thread's instruction counts as run from now on.
DebugTurn Kernel::debug_turn(Thread &t, bool slice_left) {
    if (t.state == ThreadState::Runnable && t.tid == debug_.stepping_tid && debug_.step_ran &&
        stop_.kind == StopReason::Kind::None)
        finish_step(t);
    if (!runs_on(t, slice_left)) return DebugTurn::Stop;
    // Going back, at the goal: held there, and the question is asked again.
    if (rewind_arrived(t)) return debug_turn(t, slice_left);
    // The breakpoints are looked up in the space they are set in.
    cpu_.attach(*t.task->space);
    if (debug_.goal.mode != RewindGoal::Mode::None) return rewind_turn(t);
    cpu_.set_breakpoints(debugger_->breakpoints_for(*t.task));
    cpu_.set_watchpoints(debugger_->watchpoints_for(*t.task));
    if (t.tid != debug_.stepping_tid) return DebugTurn::Run;
    debug_.step_ran = true;
    return DebugTurn::Step;
}

// A stepped thread that ends leaves the debugger waiting for its step:
// the machine holds at the next scheduling point, in a thread still
// alive, rather than run on.
void Kernel::debug_thread_ended(const Thread &t) {
    if (t.tid != debug_.stepping_tid) return;
    debug_.stepping_tid = 0;
    const Task &task = *t.task;
    for (const DebugStop &owed : debug_.owed)
        if (owed.task == task.id) return;   // its task's exit is owed: that answers the step
    if (task.ended)
        debug_.owed.push_back({DebugStop::Kind::TaskEnded, 0, {}, task.id, task.exit_status});
    else
        debug_.owed.push_back({DebugStop::Kind::Stepped, 0, {}, task.id, 0});
}

// A task the debugger knows that ends is reported as its exit at the next
// scheduling point, so that it leaves the debugger's lists; a stepped
// thread's step that ended with its task is that exit.
void Kernel::debug_task_ended(const Task &task, int32_t status) {
    if (debug_.goal.mode != RewindGoal::Mode::None) return;   // going back: told already
    debugger_->note("task " + std::to_string(task.id) + " (" + task.name + ") ended with status " +
                    std::to_string(status));
    for (DebugStop &owed : debug_.owed) {
        if (owed.task == task.id && owed.kind == DebugStop::Kind::Stepped) {
            owed.kind = DebugStop::Kind::TaskEnded;
            owed.status = status;
            return;
        }
    }
    if (task.id != watched_ && debugger_->attached() && debugger_->reports_end_of(task.id))
        debug_.owed.push_back({DebugStop::Kind::TaskEnded, 0, {}, task.id, status});
}

// A range step goes on while the thread is inside its range, not at a
// breakpoint, until the debugger asks for the machine (Ctrl-C).
void Kernel::finish_step(Thread &t) {
    debug_.step_ran = false;
    bool interrupted = false;
    if (!debugger_->attached()) {   // gdb went away mid-step: run on
        debug_.stepping_tid = 0;
        return;
    }
    if (in_step_range(t)) {
        if (!debugger_->wants_hold(*this)) return;
        interrupted = true;
    }
    debug_.stepping_tid = 0;
    debug_hold({interrupted ? DebugStop::Kind::Interrupted : DebugStop::Kind::Stepped, t.tid, {}});
}

bool Kernel::in_step_range(const Thread &t) {
    uint32_t eip = t.regs.eip;
    if (eip < debug_.range_start || eip >= debug_.range_end) return false;
    const std::vector<uint32_t> &breakpoints = debugger_->breakpoints_for(*t.task);
    return !std::binary_search(breakpoints.begin(), breakpoints.end(), eip);
}

void Kernel::program_replaced(Thread &t, const std::string &was) {
    // Going back, gdb was told of this exec already.
    if (!debugger_ || debug_.goal.mode != RewindGoal::Mode::None) return;
    debugger_->note("task " + std::to_string(t.task->id) + " (" + was + ") runs " + t.task->name);
    if (debugger_->stops_at_exec()) debug_hold({DebugStop::Kind::Exec, t.tid, {}});
}

// Under a debugger, int3 always stops, and so does a fault that would
// kill the task; faults a handler serves (stack growth among them) do not.
bool Kernel::debugger_takes(const Thread &t, const CpuEvent &e) const {
    if (!debugger_ || !debugger_->attached()) return false;
    if (e.vector == D7E_EXC_BREAKPOINT) return true;
    return !t.handler && hooks_->unhandled_exceptions_kill();
}

// The thread to show when the machine is held for no thread's reason: the
// one that ran last, else the first one alive. The idle thread runs
// whenever the others wait, so it is never the one that ran last: an
// interrupt of a machine waiting at the shell's prompt shows the shell.
int Kernel::shown_tid() {
    if (Thread *t = thread(last_tid_); t && t->state != ThreadState::Dead) return t->tid;
    std::vector<Thread *> live = live_threads();
    return live.empty() ? 0 : live.front()->tid;
}

bool Kernel::keep_holding() {
    // What a hold looks at is the debugging session's, not the run's: it
    // asks the wall clock and the front end directly, so that a replay
    // under the debugger takes from its recording only what the run took.
    if (wall_time_passed()) {
        stop({StopReason::Kind::TimedOut});
        return false;
    }
    // Keys typed now wait in the keyboard: no reader is served (its
    // registers would change under the debugger's eyes).
    last_poll_ = std::chrono::steady_clock::now();
    if (!outside_->poll_while_held(frontend_, keyboard_)) stop({StopReason::Kind::UserLeft});
    return stop_.kind == StopReason::Kind::None;
}

std::string Kernel::place_of(const Thread &t) {
    std::string address = hex(t.regs.eip);
    if (!t.task) return address;
    DebugState &d = debug_;
    if (!d.symbols || d.symbols_program != t.task->name || !(d.symbols_version == t.task->version)) {
        d.symbols.reset();
        d.symbols_program = t.task->name;
        d.symbols_version = t.task->version;
        ProgramVersion now;
        auto bytes = store_.load(t.task->name, nullptr, &now);
        // A program file changed since the task loaded it would name
        // another program's code.
        if (bytes && now == t.task->version) d.symbols = ProgramSymbols::read(std::move(*bytes));
    }
    std::optional<SourcePlace> place = d.symbols ? d.symbols->lookup(t.regs.eip) : std::nullopt;
    if (!place || place->function.empty()) return address;
    if (place->line == 0) return place->function + " (" + address + ")";
    return place->function + " (" + place->file + ":" + std::to_string(place->line) + ")";
}

// "thread 3 (demo) at main (demo.cpp:9)": what the front end shows while held.
std::string Kernel::held_text(const DebugStop &stop) {
    Thread *t = thread(stop.tid);
    if (!t || t->state == ThreadState::Dead || !t->task) return "the machine";
    return "thread " + std::to_string(t->tid) + " (" + t->task->name + ") at " + place_of(*t);
}

std::vector<std::string> Kernel::log_tail() const { return host_.log_tail(); }

std::vector<Thread *> Kernel::live_threads() {
    std::vector<Thread *> live;
    for (auto &[tid, t] : threads_)
        if (t->state != ThreadState::Dead && t->task && !t->task->ended)
            live.push_back(t.get());
    return live;
}

FpuState Kernel::fpu_of(Thread &t) { return fpu_holder_ == &t ? cpu_.fpu() : t.fpu; }

void Kernel::reset_fpu(Thread &t) {
    t.fpu = FpuState{};
    if (fpu_holder_ == &t) fpu_holder_ = nullptr;
}

}  // namespace d7e
