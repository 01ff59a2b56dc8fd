// The stub's life across holds: attaching, polling while the machine runs,
// serving a hold until gdb resumes it, going back in history, and what a
// session carries into a snapshot that goes on in this one's place.
#include "debug/gdb_stub.h"

#include <sstream>

#include "debug/gdb_hex.h"
#include "kernel/kernel.h"

namespace d7e {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);
// How long a hold waits for gdb before it looks at signals, keys and the
// deadline again.
constexpr int kWaitSliceMs = 20;

}  // namespace

GdbStub::GdbStub(const GdbAddress &address, bool wait_for_attach)
    : connection_(address), address_(address), wait_for_attach_(wait_for_attach) {}

bool GdbStub::wants_hold(Kernel &kernel) {
    if (wait_for_attach_) {
        wait_for_attach_ = false;
        std::string port = std::to_string(address_.port);
        kernel.report("machine: waiting for gdb on " + address_.host + ":" + port + " (target remote :" + port + ")");
        while (!connection_.accept()) {
            if (!kernel.keep_holding()) return false;
            connection_.wait(kWaitSliceMs);
        }
        just_attached_ = true;
        return true;
    }
    auto now = std::chrono::steady_clock::now();
    if (now - last_poll_ < kPollInterval) return false;
    last_poll_ = now;
    if (!connection_.connected()) {
        if (!connection_.accept()) return false;
        just_attached_ = true;
        return true;
    }
    if (connection_.interrupt_waiting()) return true;
    if (!connection_.connected()) {   // gdb went away while the machine ran
        forget_session();
        return false;
    }
    refuse_newcomers(kernel);
    return false;
}

void GdbStub::refuse_newcomers(Kernel &kernel) {
    if (int refused = connection_.refuse_newcomers())
        kernel.report("machine: refused " + std::string(refused > 1 ? std::to_string(refused) + " gdb connections" : "a gdb connection") +
                      ": gdb is already connected");
}

DebugResume GdbStub::hold(Kernel &kernel, const DebugStop &stop) {
    if (!connection_.connected()) {   // gone since the last look: nothing of it stays
        forget_session();
        return {DebugResume::Kind::Detach};
    }
    stop_ = stop;
    general_tid_ = stop.tid;
    // What the stop reply says of the thread, taken now: the reply may be
    // asked for again ('?') and is sent before anything can change.
    Thread *stopped = kernel.thread(stop.tid);
    if (stopped && (stopped->state == ThreadState::Dead || !stopped->task)) stopped = nullptr;
    stop_task_ = stopped ? stopped->task->id : 0;
    if (stop_task_) known_tasks_.insert(stop_task_);
    if (stop.kind == DebugStop::Kind::TaskEnded) known_tasks_.erase(stop.task);
    expedited_ = stopped ? expedited_registers(*stopped) : "";
    reason_.clear();
    if (stopped && stop.kind == DebugStop::Kind::Watchpoint) reason_ = watch_reason(*stopped->task);
    if (stopped && stop.kind == DebugStop::Kind::Exec)
        reason_ = "exec:" + hex_text(kernel.store().path_of(stopped->task->name).string()) + ";";
    if (running_) connection_.send(stop_reply());
    running_ = false;
    auto looked = std::chrono::steady_clock::now();
    while (true) {
        std::string packet;
        GdbConnection::Got got = connection_.take(packet);
        if (got == GdbConnection::Got::Gone) {
            forget_session();
            return {DebugResume::Kind::Detach};
        }
        // Every slice, whether packets come fast or not at all, the machine
        // looks at signals, keys and its deadline, and newcomers are told.
        auto now = std::chrono::steady_clock::now();
        if (now - looked >= std::chrono::milliseconds(kWaitSliceMs)) {
            looked = now;
            refuse_newcomers(kernel);
            if (!kernel.keep_holding()) {
                // The machine stops (a signal, the leaving key, --timeout):
                // gdb hears the connection close.
                connection_.close();
                forget_session();
                return {DebugResume::Kind::Detach};
            }
        }
        if (got == GdbConnection::Got::Nothing) {
            connection_.wait(kWaitSliceMs);
            continue;
        }
        // A Ctrl-C while held: gdb sent it before it read the stop reply,
        // which answers it.
        if (got == GdbConnection::Got::Interrupt) continue;
        if (auto resume = serve(kernel, packet)) {
            just_attached_ = false;
            if (resume->kind == DebugResume::Kind::Detach || resume->kind == DebugResume::Kind::Kill) {
                connection_.close();
                forget_session();
            } else {
                running_ = true;
            }
            return *resume;
        }
    }
}

bool GdbStub::stops_at_exec() { return exec_events_ && connection_.connected(); }

void GdbStub::note(const std::string &text) {
    if (running_) connection_.send("O" + hex_text("machine: " + text + "\n"));
}

void GdbStub::machine_stopped(int status) {
    if (!connection_.connected()) return;
    // The machine's status is its first task's (init's, when booted).
    if (running_) connection_.send(exit_reply(status, 1));
    connection_.close();
    forget_session();
}

// bs and bc: the machine goes back (this process ends, and a snapshot of
// it answers gdb once there); at the start of history it stays, and says so.
std::string GdbStub::go_back(Kernel &kernel, const std::string &args) {
    if (!reverse_ || (args != "s" && args != "c")) return "";
    running_ = true;
    kernel.rewind(args == "c");
    running_ = false;
    stop_.kind = DebugStop::Kind::Stepped;
    stop_.history_start = true;
    reason_.clear();
    return stop_reply();
}

// What a snapshot gone on in this one's place needs to serve gdb as this
// one did, one item a line: the flags, the tasks gdb knows, then each
// program's breakpoints and watchpoints (its name in hexadecimal).
std::string GdbStub::session() {
    std::ostringstream out;
    out << swbreak_ << ' ' << multiprocess_ << ' ' << exec_events_ << ' ' << reverse_ << ' '
        << connection_.acknowledging() << ' ' << general_tid_ << '\n';
    for (int task : known_tasks_) out << task << ' ';
    out << '\n';
    for (const auto &[program, list] : breakpoints_) {
        out << "b " << hex_text(program);
        for (uint32_t addr : list) out << ' ' << addr;
        out << '\n';
    }
    for (const auto &[program, list] : watchpoints_) {
        out << "w " << hex_text(program);
        for (const Watch &w : list) out << ' ' << w.addr << ' ' << w.length << ' ' << w.kinds;
        out << '\n';
    }
    return out.str();
}

void GdbStub::resume_session(const std::string &text, int fd) {
    forget_session();
    std::istringstream in(text);
    bool acknowledging = true;
    std::string line;
    if (std::getline(in, line)) {
        std::istringstream flags(line);
        flags >> swbreak_ >> multiprocess_ >> exec_events_ >> reverse_ >> acknowledging >> general_tid_;
    }
    if (std::getline(in, line)) {
        std::istringstream tasks(line);
        for (int task; tasks >> task;) known_tasks_.insert(task);
    }
    while (std::getline(in, line)) {
        std::istringstream item(line);
        std::string kind, name;
        item >> kind >> name;
        auto bytes = unhex(name);
        if (!bytes) continue;
        std::string program(bytes->begin(), bytes->end());
        if (kind == "b") {
            for (uint32_t addr; item >> addr;) breakpoints_[program].push_back(addr);
        } else if (kind == "w") {
            Watch w;
            while (item >> w.addr >> w.length >> w.kinds) watchpoints_[program].push_back(w);
        }
    }
    if (fd >= 0) connection_.adopt(fd, acknowledging);
    wait_for_attach_ = false;
    just_attached_ = false;
    running_ = connection_.connected();
}

void GdbStub::forget_session() {
    known_tasks_.clear();
    breakpoints_.clear();
    watchpoints_.clear();
    running_ = false;
    swbreak_ = false;
    multiprocess_ = false;
    exec_events_ = false;
}

}  // namespace d7e
