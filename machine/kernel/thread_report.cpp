// The live threads as a stop report tells them: who is stuck where.
#include <cstdint>
#include <cstdio>

#include "kernel/exceptions.h"
#include "kernel/kernel.h"
#include "text/hex.h"

namespace d7e {

namespace {

// Turns the thread table into lines of text, one for each thread still alive. Two listings walk
// the same table and share one wording for a thread's state; one adds eip and the call chain, the
// other the task id and a place.
std::string waits_in(const Thread &t) {
    if (t.state == ThreadState::Runnable) return "running";
    switch (t.wait) {
    case WaitReason::Child: return "waits in wait";
    case WaitReason::Sleep:
        // The largest tick stands for a sleep without an end, so it is not printed as a number.
        if (t.wake_tick == UINT64_MAX) return "waits in sleep, never to wake";
        return "waits in sleep until tick " + std::to_string(t.wake_tick);
    case WaitReason::Descheduled: return "waits in deschedule";
    case WaitReason::Key: return "waits in getchar";
    case WaitReason::Line: return "waits in readline";
    case WaitReason::None: break;
    }
    return "blocked";
}

}  // namespace

std::vector<std::string> Kernel::thread_report() const {
    std::vector<std::string> lines;
    for (const auto &[tid, t] : threads_) {
        // end_thread marks a thread Dead before taking it out of threads_, so a dead one can still
        // be met here.
        if (t->state == ThreadState::Dead) continue;
        std::string line = "machine:   thread " + std::to_string(tid) + " (" + t->task->name + ") " +
                           waits_in(*t) + ", eip " + hex(t->regs.eip);
        if (std::string chain = call_chain_of(store_, *t); !chain.empty()) line += " " + chain;
        if (tid == idle_tid_) line += " (the idle thread)";
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Kernel::thread_list() {
    std::vector<std::string> lines;
    for (const auto &[tid, t] : threads_) {
        // end_task sets ended before it ends the threads, so a live thread may belong to an ended
        // task; this list leaves it out.
        if (t->state == ThreadState::Dead || !t->task || t->task->ended) continue;
        std::string line = "thread " + std::to_string(tid) + " of task " + std::to_string(t->task->id) + " (" +
                           t->task->name + "): " + waits_in(*t) + ", at " + place_of(*t);
        if (tid == idle_tid_) line += " (the idle thread)";
        lines.push_back(line);
    }
    return lines;
}

}  // namespace d7e
