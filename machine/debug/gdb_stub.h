// The gdb remote stub: every task a process, its threads gdb's threads
// (when gdb speaks multiprocess; otherwise the machine is one process
// whose threads are every live thread of every task). It answers gdb's
// packets while the kernel holds the machine, and is polled for Ctrl-C and
// new connections while it runs. Breakpoints and watchpoints are kept per
// program: one set in a task applies to every task running the same
// program (a forked child too), never to another program at the same
// address.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "debug/gdb_connection.h"
#include "kernel/debugger.h"

namespace d7e {

class GdbStub : public Debugger {
public:
    // Listens on 127.0.0.1:port (throws std::runtime_error when it cannot);
    // with wait_for_attach the machine holds before its first instruction
    // until gdb attaches.
    GdbStub(const GdbAddress &address, bool wait_for_attach);

    bool wants_hold(Kernel &kernel) override;
    bool attached() const override { return connection_.connected(); }
    DebugResume hold(Kernel &kernel, const DebugStop &stop) override;
    const std::vector<uint32_t> &breakpoints_for(const Task &task) override;
    const std::vector<Watch> &watchpoints_for(const Task &task) override;
    bool reports_end_of(int task) override { return multiprocess_ && known_tasks_.count(task) > 0; }
    void note(const std::string &text) override;
    bool stops_at_exec() override;
    std::string session() override;
    int session_fd() override { return connection_.client_fd(); }
    void resume_session(const std::string &text, int fd) override;

    // The machine has stopped: gdb hears that the process exited with this
    // status (its low 8 bits) and the connection ends.
    void machine_stopped(int status);

private:
    // The life across holds (gdb_stub.cpp).
    std::string go_back(Kernel &kernel, const std::string &args);
    void forget_session();
    void refuse_newcomers(Kernel &kernel);

    // Each packet to what answers it, and resuming (gdb_packets.cpp).
    std::optional<DebugResume> serve(Kernel &kernel, const std::string &packet);
    std::optional<DebugResume> resume(Kernel &kernel, const std::string &packet);
    static bool valid_action(std::string_view what);
    static DebugResume killing(int task);

    // Stop replies and thread ids (gdb_stop_reply.cpp).
    std::string stop_reply() const;
    std::string watch_reason(const Task &task);
    static std::string expedited_registers(const Thread &t);
    std::string exit_reply(int32_t status, int task) const;
    std::string thread_id(const Thread &t) const;
    std::string thread_id(int task, int tid) const;
    std::optional<int> parse_thread(Kernel &kernel, std::string_view text) const;
    Thread *general_thread(Kernel &kernel);

    // Queries, qXfer documents and monitor commands (gdb_queries.cpp).
    std::string query(Kernel &kernel, const std::string &packet);
    std::string threads_xml(Kernel &kernel);
    std::string monitor_command(Kernel &kernel, const std::string &hex_command);

    // Registers, memory, breakpoints and watchpoints (gdb_data.cpp).
    std::string read_registers(Kernel &kernel);
    std::string write_registers(Kernel &kernel, const std::string &hex);
    std::string read_register(Kernel &kernel, const std::string &args);
    std::string write_register(Kernel &kernel, const std::string &args);
    std::string read_memory(Kernel &kernel, const std::string &args);
    std::string write_memory(Kernel &kernel, const std::string &args);
    std::string set_breakpoint(Kernel &kernel, const std::string &packet, bool insert);
    std::string set_watchpoint(Kernel &kernel, const std::string &packet, bool insert);

    // Data bytes a packet carries (memory read, console output): they fit
    // PacketSize in hex.
    static constexpr size_t kMaxMemoryRead = 0x7f0;

    GdbConnection connection_;
    GdbAddress address_;
    bool wait_for_attach_;
    bool just_attached_ = false;
    bool running_ = false;        // gdb awaits a stop reply
    bool swbreak_ = false;        // gdb understands the swbreak stop reason
    bool multiprocess_ = false;   // thread ids name their task: pTASK.TID
    bool exec_events_ = false;    // gdb follows a task's exec (with multiprocess_)
    bool reverse_ = false;        // the machine can go back (it keeps snapshots)
    int stop_task_ = 0;           // the task of the thread the machine stopped for
    DebugStop stop_;
    std::string reason_;          // of a watchpoint or exec stop: what gdb hears of it
    std::string expedited_;       // the stopped thread's registers, for the stop reply
    int general_tid_ = 0;         // the thread g, m and friends act on
    std::set<int> known_tasks_;   // tasks gdb has heard of: their ends are reported
    std::map<std::string, std::vector<uint32_t>> breakpoints_;   // program name -> sorted
    std::map<std::string, std::vector<Watch>> watchpoints_;      // program name -> as set
    std::chrono::steady_clock::time_point last_poll_{};
};

}  // namespace d7e
