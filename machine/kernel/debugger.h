// What the kernel tells a debugger, and where it waits for one. The kernel
// asks at its scheduling points whether the debugger wants the machine
// held (a new connection, an interrupt), and holds it itself at a
// breakpoint, after a single step and at a fault or int3 under the
// debugger. While held nothing runs and no time passes for the programs,
// virtual or real; but every hold ends: the debugger waits in short
// slices and asks Kernel::keep_holding() between them, which is false
// once the machine must stop (a signal, the key that leaves, --timeout).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cpu.h"

namespace d7e {

class Kernel;
struct Task;
struct Thread;

// Why the machine is held, for which thread.
struct DebugStop {
    enum class Kind {
        Interrupted,   // attach, Ctrl-C: the thread is just the one to show
        Breakpoint,    // before the instruction at the thread's eip
        Stepped,       // the single step the debugger asked for is done
        Exception,     // a fault no handler serves, or int3; event says which
        Watchpoint,    // after an instruction that touched a watched range; event says where
        Exec,          // the thread's task has just started another program
        TaskEnded,     // a task ended (task, status): the stepped thread's, or one the
                       // debugger knows; tid is a thread still alive
    } kind = Kind::Interrupted;
    int tid = 0;
    CpuEvent event;
    int task = 0;
    int32_t status = 0;
    bool history_start = false;   // going back, the start of history came first
};

// How the debugger lets the machine go on.
struct DebugResume {
    enum class Kind {
        Continue,      // every thread runs
        Step,          // step_tid runs one instruction, then the machine is held again
                       // (with a range: while it stops inside the range)
        Detach,        // as Continue, and the debugger is gone; a held
                       // fault is then handed to the program
        Kill,          // kill_task is killed (a held fault's task with its usual
                       // report), the debugger is gone, and the rest runs on
    } kind = Kind::Continue;
    int kill_task = 0;
    int step_tid = 0;
    // Step: keep stepping while eip is in [range_start, range_end), unless
    // a breakpoint is there (range_end 0: one instruction).
    uint32_t range_start = 0, range_end = 0;
    // At an Exception stop: hand the exception to the program (its handler,
    // or the kill) rather than run the instruction again (int3: go on after it).
    bool deliver = false;
};

class Debugger {
public:
    virtual ~Debugger() = default;
    // Polled at scheduling points: true when the machine should be held now.
    virtual bool wants_hold(Kernel &kernel) = 0;
    // Whether a debugger is there to hold the machine for: without one,
    // faults and int3 go to the program as they would without a stub.
    virtual bool attached() const = 0;
    // Serves the debugger while the machine is held; returns how to go on.
    virtual DebugResume hold(Kernel &kernel, const DebugStop &stop) = 0;
    // The breakpoints that apply to the task's program (sorted).
    virtual const std::vector<uint32_t> &breakpoints_for(const Task &task) = 0;
    // The watchpoints that apply to the task's program.
    virtual const std::vector<Watch> &watchpoints_for(const Task &task) = 0;
    // Whether the end of this task is reported to the debugger as its exit
    // (it knows the task), holding the machine for it.
    virtual bool reports_end_of(int task) = 0;
    // Tells the debugger something while the machine runs (exec, task ends).
    virtual void note(const std::string &text) = 0;
    // Whether the machine is held at each exec, so that the debugger can
    // read the new program's symbols.
    virtual bool stops_at_exec() = 0;
    // Going back hands the session to a snapshot of the machine: all the
    // debugger knows, as text, and its connection's descriptor.
    virtual std::string session() { return {}; }
    virtual int session_fd() { return -1; }
    // In the snapshot gone on: the session again, on the descriptor fd
    // (-1: none), and gdb awaits a stop reply.
    virtual void resume_session(const std::string &, int fd) { (void)fd; }
};

}  // namespace d7e
