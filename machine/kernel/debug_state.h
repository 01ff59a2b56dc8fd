// The kernel's record of a debugging session between holds: the thread
// the debugger steps, the holds owed to it, and the symbols it last named
// a place from. Only debugging.cpp reads
// or changes it; the scheduler and the task table call that file's
// functions (Kernel::debug_*), never these fields. The protocol itself
// lives in debug/.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/debugger.h"
#include "store/program_store.h"

namespace d7e {

class ProgramSymbols;

// Where a machine going back is headed. Arrive: run on, holding for
// nothing, until the instruction count is at, with thread tid (0: any)
// about to run, and hold there as stop says. Scan: run on to at, holding
// for nothing, noting every breakpoint and watchpoint hit; then go to the
// last one (or scan further back, from before from).
struct RewindGoal {
    enum class Mode { None, Arrive, Scan } mode = Mode::None;
    uint64_t at = 0;
    uint64_t from = 0;     // the snapshot's moment this machine went on from
    int tid = 0;
    DebugStop::Kind stop = DebugStop::Kind::Stepped;
    uint32_t fault_addr = 0, access = 0;   // of a watchpoint stop
    bool history_start = false;
    bool copy_taken = false;   // Arrive: a snapshot was taken close before at
    std::string text() const;
    static std::optional<RewindGoal> parse(const std::string &text);
};

// A breakpoint or watchpoint hit seen while scanning: where gdb would be
// held for it going back (before the instruction either way).
struct RewindHit {
    uint64_t at;
    int tid;
    DebugStop::Kind stop;
    uint32_t fault_addr, access;
};

// The answer to the scheduler's question before a thread runs on in its
// slice: it does not (the slice or the machine is over), it runs on, or it
// runs the one instruction the debugger steps.
enum class DebugTurn { Stop, Run, Step };

struct DebugState {
    int stepping_tid = 0;    // the thread the debugger steps, 0 for none
    bool step_ran = false;   // and whether its instruction has run
    // A range step's range: stepping goes on while eip is inside it.
    uint32_t range_start = 0, range_end = 0;
    // Holds owed at the next scheduling point, in order: the end of a step
    // whose thread ended in it, the ends of tasks the debugger knows.
    std::deque<DebugStop> owed;
    // The symbols of the program a place was last named in (a hold's
    // status line, the thread list), read again only for another program.
    std::string symbols_program;
    ProgramVersion symbols_version;
    std::shared_ptr<const ProgramSymbols> symbols;
    // Going back: the goal, the hits seen scanning, the thread that steps
    // over the breakpoint it was just at.
    RewindGoal goal;
    std::vector<RewindHit> hits;
    int step_over_tid = 0;
};

}  // namespace d7e
