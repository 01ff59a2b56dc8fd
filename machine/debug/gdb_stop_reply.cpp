// What gdb hears when the machine stops (the stop reply, its reason and
// expedited registers, an exit), and thread ids as gdb writes them.
#include "debug/gdb_stub.h"

#include <d7e/ureg.h>

#include <cstdio>

#include "debug/gdb_hex.h"
#include "debug/i386_registers.h"
#include "kernel/kernel.h"

namespace d7e {
namespace {

// Signal numbers of gdb's remote protocol.
constexpr int kSigInt = 2, kSigIll = 4, kSigTrap = 5, kSigBus = 7, kSigFpe = 8, kSigSegv = 11;

int signal_of(const CpuEvent &e) {
    switch (e.vector) {
    case D7E_EXC_DIVIDE: case D7E_EXC_FPU: return kSigFpe;
    case D7E_EXC_DEBUG: case D7E_EXC_BREAKPOINT: return kSigTrap;
    case D7E_EXC_INVALID_OP: return kSigIll;
    case D7E_EXC_ALIGNMENT: return kSigBus;
    default: return kSigSegv;
    }
}

}  // namespace

std::string GdbStub::stop_reply() const {
    // With tasks as processes, a task that ended is an exit; without, the
    // step simply ended in a thread still alive.
    if (stop_.kind == DebugStop::Kind::TaskEnded && multiprocess_) return exit_reply(stop_.status, stop_.task);
    int signal = kSigTrap;
    std::string reason;
    switch (stop_.kind) {
    case DebugStop::Kind::Interrupted: signal = just_attached_ ? kSigTrap : kSigInt; break;
    case DebugStop::Kind::Breakpoint:
        if (swbreak_) reason = "swbreak:;";
        break;
    case DebugStop::Kind::Stepped: case DebugStop::Kind::TaskEnded: break;
    case DebugStop::Kind::Exception: signal = signal_of(stop_.event); break;
    case DebugStop::Kind::Watchpoint: case DebugStop::Kind::Exec: reason = reason_; break;
    }
    if (stop_.history_start) reason = "replaylog:begin;";
    char head[8];
    std::snprintf(head, sizeof head, "T%02x", signal);
    std::string reply = head + reason;
    if (stop_.tid > 0) reply += "thread:" + thread_id(stop_task_, stop_.tid) + ";";
    return reply + expedited_;
}

// "watch:", "rwatch:" or "awatch:" and the address, for the watchpoint the
// stop's access hit: of those holding the address that watch that
// access, the one watching it alone if there is one.
std::string GdbStub::watch_reason(const Task &task) {
    uint32_t addr = stop_.event.fault_addr, access = stop_.event.access;
    const Watch *best = nullptr;
    for (const Watch &w : watchpoints_for(task)) {
        if (!(w.kinds & access) || addr < w.addr || uint64_t(addr) >= uint64_t(w.addr) + w.length) continue;
        if (!best || w.kinds == access) best = &w;
    }
    uint32_t kinds = best ? best->kinds : access;
    const char *name = kinds == kWrite ? "watch" : kinds == kRead ? "rwatch" : "awatch";
    return std::string(name) + ":" + hex_number(addr) + ";";
}

// The stopped thread's general and segment registers as "n:value;" for
// the stop reply, so that gdb need not ask for them after every stop (a
// step is one round trip fewer).
std::string GdbStub::expedited_registers(const Thread &t) {
    std::string text;
    for (int n = 0; n < kGdbGeneralRegisters; ++n) {
        std::vector<uint8_t> bytes = read_gdb_register(n, t.regs, FpuState{});
        char number[8];
        std::snprintf(number, sizeof number, "%02x:", n);
        text += number + hex_bytes(bytes) + ";";
    }
    return text;
}

// "W" with the low 8 bits of status, naming task's process when tasks are
// processes.
std::string GdbStub::exit_reply(int32_t status, int task) const {
    return "W" + hex_number(uint32_t(status) & 0xff) + (multiprocess_ ? ";process:" + hex_number(uint32_t(task)) : "");
}

std::string GdbStub::thread_id(int task, int tid) const {
    if (!multiprocess_ || task <= 0) return hex_number(uint32_t(tid));
    return "p" + hex_number(uint32_t(task)) + "." + hex_number(uint32_t(tid));
}

std::string GdbStub::thread_id(const Thread &t) const { return thread_id(t.task ? t.task->id : 0, t.tid); }

// A thread id as parse_tid reads it, or with multiprocess "pTASK.TID":
// thread ids are unique across tasks, so the task only matters for "any
// thread" (0 or left out), which is then that task's first thread.
std::optional<int> GdbStub::parse_thread(Kernel &kernel, std::string_view text) const {
    if (text.empty() || text[0] != 'p') return parse_tid(text);
    size_t dot = text.find('.');
    std::optional<int> task = parse_tid(text.substr(1, dot == std::string_view::npos ? dot : dot - 1));
    std::optional<int> tid = dot == std::string_view::npos ? 0 : parse_tid(text.substr(dot + 1));
    if (!task || !tid) return std::nullopt;
    if (*tid != 0 || *task <= 0) return tid;
    Task *t = kernel.task(*task);
    return t && !t->ended && !t->threads.empty() ? t->threads.front()->tid : 0;
}

Thread *GdbStub::general_thread(Kernel &kernel) {
    Thread *t = kernel.thread(general_tid_);
    if (t && t->state != ThreadState::Dead && t->task && !t->task->ended && t->task->space) return t;
    return nullptr;
}

}  // namespace d7e
