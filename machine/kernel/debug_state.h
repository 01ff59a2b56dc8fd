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
#include <string>

#include "kernel/debugger.h"
#include "store/program_store.h"

namespace d7e {

class ProgramSymbols;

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
};

}  // namespace d7e
