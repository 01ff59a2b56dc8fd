// Going back in a run under the debugger. The machine keeps snapshots of
// itself (kernel/checkpoints.h); going back is going to the latest one
// before the goal and running on from there, deterministically, holding
// for nothing, to the exact instruction. Going back to the previous
// breakpoint or watchpoint hit first runs from the latest snapshot up to
// where the machine was, noting every hit, then goes to the last one; with
// none, the stretch before that snapshot is scanned, and so on back to the
// start of history, where the machine holds and gdb hears so.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <unistd.h>

#include "kernel/kernel.h"

namespace d7e {

std::string RewindGoal::text() const {
    std::ostringstream out;
    out << int(mode) << ' ' << at << ' ' << from << ' ' << tid << ' ' << int(stop) << ' ' << fault_addr << ' '
        << access << ' ' << int(history_start);
    return out.str();
}

std::optional<RewindGoal> RewindGoal::parse(const std::string &text) {
    std::istringstream in(text);
    RewindGoal g;
    int mode = 0, stop = 0, start = 0;
    if (!(in >> mode >> g.at >> g.from >> g.tid >> stop >> g.fault_addr >> g.access >> start)) return std::nullopt;
    if (mode < 0 || mode > int(Mode::Scan) || stop < 0 || stop > int(DebugStop::Kind::TaskEnded)) return std::nullopt;
    g.mode = Mode(mode);
    g.stop = DebugStop::Kind(stop);
    g.history_start = start != 0;
    return g;
}

bool Kernel::rewind(bool to_hit) {
    if (!checkpoints_ || !debugger_) return false;
    std::vector<Moment> kept = checkpoints_->moments();
    if (kept.empty() || instructions_ <= kept.front().instructions) return false;
    RewindGoal goal;
    goal.mode = to_hit ? RewindGoal::Mode::Scan : RewindGoal::Mode::Arrive;
    goal.at = to_hit ? instructions_ : instructions_ - 1;
    rewind_toward(goal);
}

// To the latest snapshot at or before the goal (for a scan, before its
// end); with none, to the start of history.
void Kernel::rewind_toward(RewindGoal goal) {
    std::vector<Moment> kept = checkpoints_->moments();
    size_t i = kept.size();
    for (size_t j = 0; j < kept.size(); ++j) {
        bool before = goal.mode == RewindGoal::Mode::Scan ? kept[j].instructions < goal.at
                                                           : kept[j].instructions <= goal.at;
        if (before) i = j;
    }
    if (i == kept.size()) {
        i = 0;
        goal = {};
        goal.mode = RewindGoal::Mode::Arrive;
        goal.at = kept.front().instructions;
        goal.history_start = true;
    }
    goal.from = kept[i].instructions;
    checkpoints_->go_back(i, goal.text() + "\n" + debugger_->session(), debugger_->session_fd());
}

void Kernel::resumed_from_snapshot(const std::string &message, int fd) {
    size_t line = message.find('\n');
    std::optional<RewindGoal> goal = RewindGoal::parse(message.substr(0, line));
    debug_.goal = goal ? *goal : RewindGoal{};
    debug_.hits.clear();
    debug_.step_over_tid = 0;
    // Nothing of the session the copy was made in goes on.
    debug_.stepping_tid = 0;
    debug_.step_ran = false;
    debug_.range_start = debug_.range_end = 0;
    debug_.owed.clear();
    if (debugger_) debugger_->resume_session(line == std::string::npos ? "" : message.substr(line + 1), fd);
    else if (fd >= 0) close(fd);
}

// Arriving, the run toward the goal is history already kept: one copy is
// taken close before the goal (within a slice), so that a next step back
// runs from there; scanning, and running forward, they come as usual.
void Kernel::checkpoint() {
    RewindGoal &goal = debug_.goal;
    if (goal.mode != RewindGoal::Mode::Arrive) {
        checkpoints_->at_scheduling_point(moment());
        return;
    }
    if (!goal.copy_taken && goal.at - std::min(goal.at, instructions_) <= kSliceInstructions + kRewindStepMargin) {
        goal.copy_taken = true;
        checkpoints_->take_now(moment());
    }
}

bool Kernel::rewind_arrived(Thread &t) {
    RewindGoal &goal = debug_.goal;
    if (goal.mode == RewindGoal::Mode::None || instructions_ < goal.at) return false;
    if (goal.mode == RewindGoal::Mode::Scan) rewind_scanned();
    if (instructions_ == goal.at && goal.tid != 0 && goal.tid != t.tid) return false;
    if (instructions_ > goal.at)
        report("machine: going back passed instruction " + std::to_string(goal.at) + "; held at " +
               std::to_string(instructions_));
    DebugStop stop{goal.stop, t.tid, {}};
    stop.event.fault_addr = goal.fault_addr;
    stop.event.access = goal.access;
    stop.history_start = goal.history_start;
    goal = {};
    debug_hold(stop);
    return true;
}

// Going back, how t runs on: arriving, nothing stops on the way;
// scanning, the hits are noted. Near the goal every instruction is
// stepped, so that the run is at each count on the way (a step passes
// breakpoints: they are looked for here).
DebugTurn Kernel::rewind_turn(Thread &t) {
    static const std::vector<uint32_t> no_breakpoints;
    static const std::vector<Watch> no_watchpoints;
    const RewindGoal &goal = debug_.goal;
    bool scan = goal.mode == RewindGoal::Mode::Scan;
    const std::vector<uint32_t> &breakpoints = scan ? debugger_->breakpoints_for(*t.task) : no_breakpoints;
    cpu_.set_breakpoints(breakpoints);
    cpu_.set_watchpoints(scan ? debugger_->watchpoints_for(*t.task) : no_watchpoints);
    bool over = debug_.step_over_tid == t.tid;
    debug_.step_over_tid = 0;
    bool near = goal.at - std::min(goal.at, instructions_) <= kRewindStepMargin;
    if (near && scan && !over && std::binary_search(breakpoints.begin(), breakpoints.end(), t.regs.eip))
        rewind_hit(t, {CpuEvent::Kind::Breakpoint});
    return over || near ? DebugTurn::Step : DebugTurn::Run;
}

uint64_t Kernel::rewind_budget(uint64_t budget) const {
    const RewindGoal &goal = debug_.goal;
    if (goal.mode == RewindGoal::Mode::None) return budget;
    uint64_t room = goal.at - std::min(goal.at, instructions_ + kRewindStepMargin);
    return std::max<uint64_t>(1, std::min(budget, room));
}

bool Kernel::rewind_hit(Thread &t, const CpuEvent &e) {
    RewindGoal &goal = debug_.goal;
    if (goal.mode == RewindGoal::Mode::None) return false;
    if (goal.mode == RewindGoal::Mode::Arrive) return true;   // nothing is set to hit
    RewindHit hit{instructions_, t.tid, DebugStop::Kind::Breakpoint, 0, 0};
    if (e.kind == CpuEvent::Kind::Watchpoint) {
        // Going back, the machine holds before the instruction that
        // touched the range, where the value gdb watches was still the old one.
        hit = {instructions_ - 1, t.tid, DebugStop::Kind::Watchpoint, e.fault_addr, e.access};
    } else {
        debug_.step_over_tid = t.tid;
    }
    bool seen = !debug_.hits.empty() && debug_.hits.back().at == hit.at && debug_.hits.back().tid == hit.tid &&
                debug_.hits.back().stop == hit.stop;
    if (!seen && hit.at < goal.at) debug_.hits.push_back(hit);
    return true;
}

// The scan reached where the machine was: to the last hit before it, or
// further back.
void Kernel::rewind_scanned() {
    RewindGoal scan = debug_.goal;
    RewindGoal next;
    if (!debug_.hits.empty()) {
        const RewindHit &last = debug_.hits.back();
        next.mode = RewindGoal::Mode::Arrive;
        next.at = last.at;
        next.tid = last.tid;
        next.stop = last.stop;
        next.fault_addr = last.fault_addr;
        next.access = last.access;
    } else {
        next.mode = RewindGoal::Mode::Scan;
        next.at = scan.from;
    }
    rewind_toward(next);
}

}  // namespace d7e
