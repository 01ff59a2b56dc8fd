// gdb's queries: what the stub supports, the thread list, the documents
// served through qXfer (target description, program file, threads) and
// the monitor commands.
#include "debug/gdb_stub.h"

#include "debug/gdb_hex.h"
#include "debug/i386_registers.h"
#include "kernel/kernel.h"
#include "text/line_escape.h"

namespace d7e {
namespace {

// Answers gdb's query packets with reply strings. query() tests the packet against known prefixes
// in turn, and the first match builds the reply, so the order of the tests matters. The qSupported
// branch stores what both sides can do in the flags that stop replies, thread ids and reverse
// execution read later. Documents are rebuilt for each request and cut by xfer_piece, while
// monitor output is sent as packets of its own before the final reply. Listing threads also marks
// their tasks as known to gdb.
constexpr const char *kSupported =
    "PacketSize=4000;qXfer:features:read+;qXfer:threads:read+;qXfer:exec-file:read+;"
    "QStartNoAckMode+;vContSupported+";

// One piece of a document served through qXfer: "offset,length".
std::string xfer_piece(const std::string &document, std::string_view range) {
    uint32_t offset, length;
    std::string_view tail;
    if (!parse_range(range, offset, length, tail)) return "E01";
    // Reading at or past the end is no error: a bare "l" tells gdb the document is complete.
    if (offset >= document.size()) return "l";
    std::string piece = document.substr(offset, length);
    // "l" marks the last piece, "m" says more follows. With a 10-byte document, offset 0 and
    // length 8 give "m" and 8 bytes; offset 8 and length 8 give "l" and the last 2. The test uses
    // the size before escaping, since gdb's offsets count unescaped bytes.
    return (offset + piece.size() >= document.size() ? "l" : "m") + escape_binary(piece);
}

}  // namespace

std::string GdbStub::query(Kernel &kernel, const std::string &packet) {
    if (packet.rfind("qSupported", 0) == 0) {
        swbreak_ = packet.find("swbreak+") != std::string::npos;
        multiprocess_ = packet.find("multiprocess+") != std::string::npos;
        // Exec events need multiprocess too, so gdb offering exec-events+ alone doesn't get them
        // back in the reply.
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
            // Once gdb has seen a task here, reports_end_of() is true for it under multiprocess.
            known_tasks_.insert(t->task->id);
        }
        // The whole list goes out in one reply, which is why qsThreadInfo has only "l" to say.
        return list.empty() ? "l" : "m" + list;
    }
    if (packet == "qsThreadInfo") return "l";
    if (packet.rfind("qThreadExtraInfo,", 0) == 0) {
        auto tid = parse_thread(kernel, std::string_view(packet).substr(17));
        // Ids of 0 or below name no single thread, so they end in E01.
        Thread *t = tid && *tid > 0 ? kernel.thread(*tid) : nullptr;
        if (!t || !t->task) return "E01";
        return hex_text("tid " + std::to_string(t->tid) + " " + t->task->name);
    }
    const std::string features = "qXfer:features:read:target.xml:";
    if (packet.rfind(features, 0) == 0)
        return xfer_piece(i386_target_xml(), std::string_view(packet).substr(features.size()));
    // Must follow the target.xml test, which shares this prefix; any other feature document gets
    // E00.
    if (packet.rfind("qXfer:features:read:", 0) == 0) return "E00";
    // The program gdb should read symbols from: that of the thread the
    // machine stopped for.
    const std::string exec_file = "qXfer:exec-file:read:";
    if (packet.rfind(exec_file, 0) == 0) {
        std::string_view rest = std::string_view(packet).substr(exec_file.size());
        size_t colon = rest.find(':');
        Thread *t = kernel.thread(stop_.tid);
        // With nothing before the colon, as in ":0,100", the thread the machine stopped for stays
        // chosen.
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
    // An empty reply is how the protocol says a packet isn't supported.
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
        // The complaint goes in front of the help line; an empty command or "help" gets the help
        // alone.
        if (!command.empty() && command != "help") lines.insert(lines.begin(), "unknown monitor command '" + command + "'");
    }
    // A few lines a packet, each packet well inside gdb's packet size.
    std::string chunk;
    for (const std::string &line : lines) {
        // The test for an empty chunk keeps an overlong first line from sending an empty packet.
        if (!chunk.empty() && chunk.size() + line.size() > kMaxMemoryRead) {
            connection_.send("O" + hex_text(chunk));
            chunk.clear();
        }
        // A 3000-byte line is cut to 2031 bytes, plus the newline 2032, or 4064 hex digits.
        chunk += line.substr(0, kMaxMemoryRead - 1) + "\n";
    }
    if (!chunk.empty()) connection_.send("O" + hex_text(chunk));
    return "OK";
}

std::string GdbStub::threads_xml(Kernel &kernel) {
    std::string xml = "<?xml version=\"1.0\"?>\n<threads>\n";
    for (Thread *t : kernel.live_threads()) {
        known_tasks_.insert(t->task->id);
        // Escaped once for both uses below, the attribute and the element's text.
        std::string name = xml_escaped(t->task->name);
        xml += "<thread id=\"" + thread_id(*t) + "\" name=\"" + name + "\">tid " +
               std::to_string(t->tid) + " " + name + ", task " + std::to_string(t->task->id) +
               "</thread>\n";
    }
    return xml + "</threads>\n";
}

}  // namespace d7e
