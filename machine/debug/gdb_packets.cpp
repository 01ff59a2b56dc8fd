// Packets of the remote serial protocol, served from the kernel's state:
// the dispatch of each packet to what answers it, and the packets that
// resume the machine (c, C, s, S, vCont) or end the session.
// Thread ids are kernel thread ids; gdb's "any" (0) and "all" (-1) mean
// the thread the machine stopped for.
#include "debug/gdb_stub.h"

#include <algorithm>

#include "debug/gdb_hex.h"
#include "kernel/kernel.h"

namespace d7e {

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
    case 'p': reply = read_register(kernel, args); break;
    case 'P': reply = write_register(kernel, args); break;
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
