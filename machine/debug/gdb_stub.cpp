// Packets of the remote serial protocol, served from the kernel's state.
// Thread ids are kernel thread ids; gdb's "any" (0) and "all" (-1) mean
// the thread the machine stopped for.
#include "debug/gdb_stub.h"

#include <d7e/ureg.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "debug/i386_registers.h"
#include "text/line_escape.h"
#include "kernel/kernel.h"

namespace d7e {
namespace {

constexpr const char *kSupported =
    "PacketSize=4000;qXfer:features:read+;qXfer:threads:read+;qXfer:exec-file:read+;"
    "QStartNoAckMode+;vContSupported+";
constexpr size_t kMaxMemoryRead = 0x7f0;   // fits PacketSize in hex
// Watchpoints a program may have, and the largest range one covers: each
// access to a page that holds one runs alone, so they stay few and small.
constexpr size_t kMaxWatchpoints = 64;
constexpr uint32_t kMaxWatchLength = 1u << 20;
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// How long a hold waits for gdb before it looks at signals, keys and the
// deadline again.
constexpr int kWaitSliceMs = 20;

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

std::string hex(const uint8_t *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string hex_text(const std::string &s) { return hex(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

std::string hex_number(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

std::optional<std::vector<uint8_t>> unhex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (char c : text.substr(i, 2)) {
            int d = hex_digit(c);
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        out.push_back(uint8_t(v));
    }
    return out;
}

// A hexadecimal number that fits 32 bits, all of text.
std::optional<uint32_t> parse_hex(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + uint32_t(d);
    }
    return v;
}

// "addr,length" with an optional tail after the length (':' and data).
bool parse_range(std::string_view args, uint32_t &addr, uint32_t &length, std::string_view &tail) {
    size_t comma = args.find(',');
    if (comma == std::string_view::npos) return false;
    size_t end = args.find_first_of(":", comma);
    auto a = parse_hex(args.substr(0, comma));
    auto l = parse_hex(args.substr(comma + 1, end == std::string_view::npos ? end : end - comma - 1));
    if (!a || !l) return false;
    addr = *a;
    length = *l;
    tail = end == std::string_view::npos ? std::string_view() : args.substr(end + 1);
    return true;
}

// A thread id as gdb writes it: hexadecimal, 0 for any, -1 for all.
std::optional<int> parse_tid(std::string_view text) {
    if (text == "-1") return -1;
    auto v = parse_hex(text);
    if (!v) return std::nullopt;
    return int(*v);
}

// One piece of a document served through qXfer: "offset,length".
std::string xfer_piece(const std::string &document, std::string_view range) {
    uint32_t offset, length;
    std::string_view tail;
    if (!parse_range(range, offset, length, tail)) return "E01";
    if (offset >= document.size()) return "l";
    std::string piece = document.substr(offset, length);
    return (offset + piece.size() >= document.size() ? "l" : "m") + escape_binary(piece);
}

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

const std::vector<uint32_t> &GdbStub::breakpoints_for(const Task &task) {
    static const std::vector<uint32_t> none;
    auto it = breakpoints_.find(task.name);
    return it == breakpoints_.end() ? none : it->second;
}

const std::vector<Watch> &GdbStub::watchpoints_for(const Task &task) {
    static const std::vector<Watch> none;
    auto it = watchpoints_.find(task.name);
    return it == watchpoints_.end() ? none : it->second;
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
        text += number + hex(bytes.data(), bytes.size()) + ";";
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

std::optional<DebugResume> GdbStub::serve(Kernel &kernel, const std::string &packet) {
    if (packet.empty()) {
        connection_.send("");
        return std::nullopt;
    }
    char kind = packet[0];
    std::string args = packet.substr(1);
    std::string reply;
    switch (kind) {
    case '?': reply = stop_reply(); break;
    case 'g': reply = read_registers(kernel); break;
    case 'G': reply = write_registers(kernel, args); break;
    case 'p': {
        auto n = parse_hex(args);
        Thread *t = general_thread(kernel);
        std::vector<uint8_t> bytes;
        if (n && t) bytes = read_gdb_register(int(*n), t->regs, kernel.fpu_of(*t));
        reply = bytes.empty() ? "E01" : hex(bytes.data(), bytes.size());
        break;
    }
    case 'P': {
        size_t eq = args.find('=');
        auto n = parse_hex(args.substr(0, eq));
        auto bytes = eq == std::string::npos ? std::nullopt : unhex(args.substr(eq + 1));
        Thread *t = general_thread(kernel);
        reply = n && bytes && t && write_gdb_register(int(*n), *bytes, t->regs) ? "OK" : "E01";
        break;
    }
    case 'm': reply = read_memory(kernel, args); break;
    case 'M': reply = write_memory(kernel, args); break;
    case 'Z': reply = set_breakpoint(kernel, args, true); break;
    case 'z': reply = set_breakpoint(kernel, args, false); break;
    case 'H': {
        auto tid = parse_thread(kernel, std::string_view(args).substr(std::min<size_t>(1, args.size())));
        if (!tid) {
            reply = "E01";
        } else if (*tid > 0 && !kernel.thread(*tid)) {
            reply = "E01";
        } else {
            if (args[0] == 'g') general_tid_ = *tid > 0 ? *tid : stop_.tid;
            reply = "OK";
        }
        break;
    }
    case 'T': {
        auto tid = parse_thread(kernel, args);
        Thread *t = tid && *tid > 0 ? kernel.thread(*tid) : nullptr;
        reply = t && t->state != ThreadState::Dead ? "OK" : "E01";
        break;
    }
    case 'c': case 'C': case 's': case 'S': return resume(kernel, packet);
    case 'b': reply = go_back(kernel, args); break;
    case 'D':
        connection_.send("OK");
        return DebugResume{DebugResume::Kind::Detach};
    case 'k': return killing(stop_task_);
    case 'v':
        if (packet.rfind("vCont?", 0) == 0) {
            reply = "vCont;c;C;s;S;r";
        } else if (packet.rfind("vCont;", 0) == 0) {
            auto r = resume(kernel, packet);
            if (r) return r;
            reply = "E01";
        } else if (packet.rfind("vKill", 0) == 0) {
            // "vKill;PID": that task; without one, the stopped thread's.
            auto pid = packet.size() > 6 ? parse_hex(std::string_view(packet).substr(6)) : std::nullopt;
            connection_.send("OK");
            return killing(pid ? int(*pid) : stop_task_);
        }
        break;
    case 'q': case 'Q': reply = query(kernel, packet); break;
    default: break;   // not supported: the empty reply
    }
    connection_.send(reply);
    if (packet == "QStartNoAckMode") connection_.stop_acknowledging();
    return std::nullopt;
}

std::string GdbStub::query(Kernel &kernel, const std::string &packet) {
    if (packet.rfind("qSupported", 0) == 0) {
        swbreak_ = packet.find("swbreak+") != std::string::npos;
        multiprocess_ = packet.find("multiprocess+") != std::string::npos;
        exec_events_ = multiprocess_ && packet.find("exec-events+") != std::string::npos;
        reverse_ = kernel.can_rewind();
        return std::string(kSupported) + (reverse_ ? ";ReverseStep+;ReverseContinue+" : "") +
               (swbreak_ ? ";swbreak+" : "") +
               (multiprocess_ ? ";multiprocess+" : "") + (exec_events_ ? ";exec-events+" : "");
    }
    if (packet == "QStartNoAckMode") return "OK";   // acknowledgements stop after this reply
    if (packet.rfind("qAttached", 0) == 0) return "1";  // whichever task: gdb detaches when done
    if (packet == "qC") return stop_.tid > 0 ? "QC" + thread_id(stop_task_, stop_.tid) : "";
    if (packet == "qSymbol::") return "OK";
    if (packet.rfind("qRcmd,", 0) == 0) return monitor_command(kernel, packet.substr(6));
    if (packet == "qfThreadInfo") {
        std::string list;
        for (Thread *t : kernel.live_threads()) {
            list += (list.empty() ? "" : ",") + thread_id(*t);
            known_tasks_.insert(t->task->id);
        }
        return list.empty() ? "l" : "m" + list;
    }
    if (packet == "qsThreadInfo") return "l";
    if (packet.rfind("qThreadExtraInfo,", 0) == 0) {
        auto tid = parse_thread(kernel, std::string_view(packet).substr(17));
        Thread *t = tid && *tid > 0 ? kernel.thread(*tid) : nullptr;
        if (!t || !t->task) return "E01";
        return hex_text("tid " + std::to_string(t->tid) + " " + t->task->name);
    }
    const std::string features = "qXfer:features:read:target.xml:";
    if (packet.rfind(features, 0) == 0)
        return xfer_piece(i386_target_xml(), std::string_view(packet).substr(features.size()));
    if (packet.rfind("qXfer:features:read:", 0) == 0) return "E00";
    // The program gdb should read symbols from: that of the thread the
    // machine stopped for.
    const std::string exec_file = "qXfer:exec-file:read:";
    if (packet.rfind(exec_file, 0) == 0) {
        std::string_view rest = std::string_view(packet).substr(exec_file.size());
        size_t colon = rest.find(':');
        Thread *t = kernel.thread(stop_.tid);
        if (colon != std::string_view::npos && colon > 0) {
            auto pid = parse_hex(rest.substr(0, colon));
            if (pid) t = kernel.thread(int(*pid));
        }
        if (colon == std::string_view::npos || !t || !t->task) return "E00";
        return xfer_piece(kernel.store().path_of(t->task->name).string(), rest.substr(colon + 1));
    }
    const std::string threads = "qXfer:threads:read::";
    if (packet.rfind(threads, 0) == 0)
        return xfer_piece(threads_xml(kernel), std::string_view(packet).substr(threads.size()));
    return "";
}

// gdb's "monitor WORD": the machine's threads, or its log's last lines,
// as console output, then OK.
std::string GdbStub::monitor_command(Kernel &kernel, const std::string &hex_command) {
    auto bytes = unhex(hex_command);
    if (!bytes) return "E01";
    std::string command(bytes->begin(), bytes->end());
    std::vector<std::string> lines;
    if (command == "tasks") {
        lines = kernel.thread_list();
    } else if (command == "log") {
        lines = kernel.log_tail();
        if (lines.empty()) lines.push_back("(the host log is empty)");
    } else {
        lines = {"monitor commands: tasks (the live threads, where each is), log (the host log's last lines)"};
        if (!command.empty() && command != "help") lines.insert(lines.begin(), "unknown monitor command '" + command + "'");
    }
    // A few lines a packet, each packet well inside gdb's packet size.
    std::string chunk;
    for (const std::string &line : lines) {
        if (!chunk.empty() && chunk.size() + line.size() > kMaxMemoryRead) {
            connection_.send("O" + hex_text(chunk));
            chunk.clear();
        }
        chunk += line.substr(0, kMaxMemoryRead - 1) + "\n";
    }
    if (!chunk.empty()) connection_.send("O" + hex_text(chunk));
    return "OK";
}

std::string GdbStub::threads_xml(Kernel &kernel) {
    std::string xml = "<?xml version=\"1.0\"?>\n<threads>\n";
    for (Thread *t : kernel.live_threads()) {
        known_tasks_.insert(t->task->id);
        std::string name = xml_escaped(t->task->name);
        xml += "<thread id=\"" + thread_id(*t) + "\" name=\"" + name + "\">tid " +
               std::to_string(t->tid) + " " + name + ", task " + std::to_string(t->task->id) +
               "</thread>\n";
    }
    return xml + "</threads>\n";
}

std::string GdbStub::read_registers(Kernel &kernel) {
    Thread *t = general_thread(kernel);
    if (!t) return "E01";
    std::vector<uint8_t> bytes = read_gdb_registers(t->regs, kernel.fpu_of(*t));
    return hex(bytes.data(), bytes.size());
}

// Writes what may change (general registers, eip, eflags) and leaves the
// rest; gdb sends every register even to change one.
std::string GdbStub::write_registers(Kernel &kernel, const std::string &hex_text) {
    Thread *t = general_thread(kernel);
    auto bytes = unhex(hex_text);
    if (!t || !bytes || bytes->size() < 40) return "E01";
    for (int n = 0; n < 10; ++n)
        write_gdb_register(n, std::vector<uint8_t>(bytes->begin() + 4 * n, bytes->begin() + 4 * n + 4),
                           t->regs);
    return "OK";
}

// As many bytes as the task's mappings allow from addr on; an error when
// not even the first one is readable.
std::string GdbStub::read_memory(Kernel &kernel, const std::string &args) {
    uint32_t addr, length;
    std::string_view tail;
    Thread *t = general_thread(kernel);
    if (!t || !parse_range(args, addr, length, tail)) return "E01";
    length = std::min<uint32_t>(length, kMaxMemoryRead);
    std::vector<uint8_t> bytes(length);
    if (length > 0 && !t->task->space->read(addr, bytes)) {
        size_t n = 0;
        while (n < length && t->task->space->read(addr + uint32_t(n), std::span<uint8_t>(&bytes[n], 1))) ++n;
        if (n == 0) return "E14";
        bytes.resize(n);
    }
    return hex(bytes.data(), bytes.size());
}

// Writes go through the same checks as the program's own stores: its code
// and anything unmapped or read-only are refused.
std::string GdbStub::write_memory(Kernel &kernel, const std::string &args) {
    uint32_t addr, length;
    std::string_view tail;
    Thread *t = general_thread(kernel);
    if (!t || !parse_range(args, addr, length, tail)) return "E01";
    auto bytes = unhex(tail);
    if (!bytes || bytes->size() != length) return "E01";
    return t->task->space->write(addr, *bytes) ? "OK" : "E14";
}

// Z0/Z1 (software and hardware breakpoints alike) for the program of the
// general thread's task; Z2-Z4 are watchpoints.
std::string GdbStub::set_breakpoint(Kernel &kernel, const std::string &args, bool insert) {
    if (args.size() >= 2 && args[0] >= '2' && args[0] <= '4' && args[1] == ',')
        return set_watchpoint(kernel, args, insert);
    if (args.size() < 2 || (args[0] != '0' && args[0] != '1') || args[1] != ',') return "";
    size_t comma = args.find(',', 2);
    auto addr = parse_hex(std::string_view(args).substr(2, comma == std::string::npos ? comma : comma - 2));
    Thread *t = general_thread(kernel);
    if (!t) t = kernel.thread(stop_.tid);
    if (!addr || !t || !t->task) return "E01";
    std::vector<uint32_t> &list = breakpoints_[t->task->name];
    auto at = std::lower_bound(list.begin(), list.end(), *addr);
    bool present = at != list.end() && *at == *addr;
    if (insert && !present) list.insert(at, *addr);
    if (!insert && present) list.erase(at);
    return "OK";
}

// Z2 (write), Z3 (read) and Z4 (access) "N,addr,length" for the program of
// the general thread's task.
std::string GdbStub::set_watchpoint(Kernel &kernel, const std::string &args, bool insert) {
    uint32_t addr, length;
    std::string_view tail;
    Thread *t = general_thread(kernel);
    if (!t) t = kernel.thread(stop_.tid);
    if (!parse_range(std::string_view(args).substr(2), addr, length, tail) || !t || !t->task) return "E01";
    static constexpr uint32_t kKinds[] = {kWrite, kRead, kRead | kWrite};
    Watch watch{addr, length, kKinds[args[0] - '2']};
    std::vector<Watch> &list = watchpoints_[t->task->name];
    auto at = std::find(list.begin(), list.end(), watch);
    if (!insert) {
        if (at != list.end()) list.erase(at);
        return "OK";
    }
    if (at != list.end()) return "OK";
    if (length == 0 || length > kMaxWatchLength || uint64_t(addr) + length > 0x100000000ull ||
        list.size() >= kMaxWatchpoints)
        return "E01";
    list.push_back(watch);
    return "OK";
}

// gdb's kill: that task dies as a fault would kill it, and gdb is gone.
DebugResume GdbStub::killing(int task) {
    DebugResume r{DebugResume::Kind::Kill};
    r.kill_task = task;
    return r;
}

// One vCont action without its thread: c, s, Csig, Ssig or rSTART,END.
// Anything else (t, an unknown letter, a bad signal) makes the whole
// packet an error, and the machine stays held.
bool GdbStub::valid_action(std::string_view what) {
    if (what.empty()) return false;
    std::string_view rest = what.substr(1);
    switch (what[0]) {
    case 'c': case 's': return rest.empty();
    case 'C': case 'S': return rest.size() <= 2 && parse_hex(rest).has_value();
    case 'r': {
        uint32_t start, end;
        std::string_view tail;
        return parse_range(rest, start, end, tail) && tail.empty() && rest.find(':') == std::string_view::npos;
    }
    default: return false;
    }
}

// c, C, s, S and vCont: which thread steps, if one does, and whether the
// stopped thread's exception is handed to the program.
std::optional<DebugResume> GdbStub::resume(Kernel &kernel, const std::string &packet) {
    DebugResume r;
    auto signalled = [&](std::string_view sig) { return parse_hex(sig).value_or(0) != 0; };
    if (packet[0] != 'v') {
        char kind = packet[0];
        std::string_view args = std::string_view(packet).substr(1);
        if (kind == 'C' || kind == 'S') r.deliver = signalled(args.substr(0, args.find(';')));
        if (kind == 's' || kind == 'S') {
            r.kind = DebugResume::Kind::Step;
            r.step_tid = general_tid_ > 0 ? general_tid_ : stop_.tid;
        }
        return r;
    }
    std::string_view actions = std::string_view(packet).substr(6);
    if (actions.empty()) return std::nullopt;
    while (!actions.empty()) {
        size_t end = actions.find(';');
        std::string_view action = actions.substr(0, end);
        actions = end == std::string_view::npos ? std::string_view() : actions.substr(end + 1);
        size_t colon = action.find(':');
        std::string_view what = action.substr(0, colon);
        std::optional<int> tid = colon == std::string_view::npos ? std::optional<int>(-1)
                                                                 : parse_thread(kernel, action.substr(colon + 1));
        if (!valid_action(what) || !tid) return std::nullopt;
        int target = *tid > 0 ? *tid : stop_.tid;
        bool for_stopped = *tid <= 0 || *tid == stop_.tid;
        if ((what[0] == 'C' || what[0] == 'S') && for_stopped && signalled(what.substr(1)))
            r.deliver = true;
        bool range = what[0] == 'r';
        if ((what[0] == 's' || what[0] == 'S' || range) && r.kind != DebugResume::Kind::Step) {
            if (!kernel.thread(target)) return std::nullopt;
            r.kind = DebugResume::Kind::Step;
            r.step_tid = target;
            if (range) {
                // "rSTART,END": step while eip stays in [START, END).
                uint32_t start, end;
                std::string_view tail;
                if (!parse_range(what.substr(1), start, end, tail)) return std::nullopt;
                r.range_start = start;
                r.range_end = end;
            }
        }
    }
    return r;
}

}  // namespace d7e
