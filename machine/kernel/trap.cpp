// Trap entry: a thread's system call, exception or magic instruction is
// handed to its handler, and each finished call is written to the trace.
#include <d7e/host_commands.h>
#include <d7e/ureg.h>

#include <cstdio>
#include <span>
#include <string>

#include "devices/console.h"
#include "host/sim_host.h"
#include "kernel/exceptions.h"
#include "kernel/kernel.h"
#include "kernel/syscalls.h"

namespace d7e {

void Kernel::handle_trap(Thread &t, uint32_t vector) {
    const SyscallInfo *info = find_syscall(vector);
    if (!info) {
        handle_exception(t, {CpuEvent::Kind::Exception, D7E_EXC_PROTECTION});
        return;
    }
    SysArgs args;
    bool packet_ok = true;
    size_t count = std::char_traits<char>::length(info->kinds);
    if (info->shape == SyscallShape::REG) {
        args.word[0] = t.regs.esi;
    } else if (info->shape == SyscallShape::PACKET) {
        for (size_t n = 0; n < count && packet_ok; ++n)
            packet_ok = t.task->space->read_word(t.regs.esi + 4 * uint32_t(n), args.word[n]);
    }
    int tid = t.tid;
    std::string call;
    if (tracing()) {
        call = packet_ok ? describe_call(*info, args, *t.task->space)
                         : std::string(info->name) + "(<unreadable arguments>)";
    }
    if (!packet_ok) {
        t.regs.eax = uint32_t(-1);
        trace(tid, call, "-1");
        return;
    }
    if (profiler_) profile_call(t, info->name);
    SysResult r = (*calls_)[info->vector](*this, t, args);
    if (profiler_ && t.state == ThreadState::Runnable) profile_call_returned();
    switch (r.kind) {
    case SysResult::Kind::Return:
        t.regs.eax = uint32_t(r.value);
        trace(tid, call, std::to_string(r.value));
        break;
    case SysResult::Kind::Block:
        if (t.state == ThreadState::Runnable)  // completed at once after all
            trace(tid, call, std::to_string(int32_t(t.regs.eax)));
        else
            t.trace_call = call;
        break;
    case SysResult::Kind::NoReturn:
        trace(tid, call, "(no return)");
        break;
    }
}

void Kernel::handle_magic(Thread &t) {
    SimHost::Result r =
        host_.command(t.regs.ebx, t.regs.ecx, t.regs.edx, *t.task->space, {t.task->name, tick_});
    if (!host_.delivered_line().empty()) outside_->script_line(moment(), host_.delivered_line());
    echo_delivered_line(host_.delivered_line());
    t.regs.eip += D7E_MAGIC_LENGTH;
    advance_clock(1);
    if (r == SimHost::Result::ScriptFinished) stop({StopReason::Kind::ScriptFinished});
}

// A scripted line shows on the console as if it had been typed: its text,
// then the newline that Enter echoes (an empty line is that newline alone).
void Kernel::echo_delivered_line(const std::string &line) {
    if (line.empty()) return;
    std::string shown = line;
    if (shown.back() != '\n') shown.push_back('\n');
    console_.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(shown.data()),
                                            shown.size()));
}

void Kernel::handle_exception(Thread &t, const CpuEvent &e) {
    if (rewinding()) {
        // Going back, gdb saw this one already and gave its usual answer:
        // int3 goes on after itself, a fault goes to the program.
        if (e.vector == D7E_EXC_BREAKPOINT && debugger_ && debugger_->attached()) return;
    } else if (debugger_takes(t, e)) {
        DebugStop held{DebugStop::Kind::Exception, t.tid, e};
        DebugResume r = debug_hold(held);
        if (stop_.kind != StopReason::Kind::None || t.state == ThreadState::Dead) return;
        // Not handed on: int3 goes on after itself, a fault runs again from
        // the registers the debugger left. A debugger that leaves (detach,
        // kill, a closed connection) hands it on, exactly once, as if it
        // had never been there: a kill is the fault's own.
        if (!r.deliver && r.kind != DebugResume::Kind::Detach && !killed_by_its_fault(held, r)) return;
    }
    calls_->exception()(*this, t, e);
}

void Kernel::trace(int tid, const std::string &call, const std::string &result) {
    if (!tracing()) return;
    trace_.add(std::to_string(++trace_seq_) + " tick " + std::to_string(tick_) + " tid " +
               std::to_string(tid) + " " + call + " = " + result);
}

}  // namespace d7e
