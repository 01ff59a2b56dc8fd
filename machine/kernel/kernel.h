// The kernel the programs run on: tasks and threads, the scheduler and
// the clock, and the system calls. Each family of calls lives in a
// sys_*.cpp file of plain functions; this header holds the records they
// share. The kernel owns no terminal: it talks to the console and the
// keyboard devices, the program store and the simulation host.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "devices/operator.h"
#include "host/line_file.h"
#include "kernel/abi.h"
#include "kernel/checkpoints.h"
#include "kernel/debug_state.h"
#include "kernel/debugger.h"
#include "kernel/fault_catalog.h"
#include "kernel/id_pool.h"
#include "kernel/kill_tally.h"
#include "kernel/outside.h"
#include "memory/address_space.h"
#include "store/program_store.h"

namespace d7e {

struct ElfImage;
struct Task;
class Console;
class FaultHooks;
class KeySchedule;
class Keyboard;
class Profiler;
class SimHost;
class SyscallHandlers;

enum class ThreadState { Runnable, Blocked, Dead };
enum class WaitReason { None, Child, Sleep, Descheduled, Key, Line };

struct SwexnHandler {
    uint32_t esp3 = 0;
    uint32_t eip = 0;
    uint32_t arg = 0;
};

struct Thread {
    int tid = 0;
    Task *task = nullptr;
    Registers regs;
    FpuState fpu;                    // while another thread holds the processor's
    ThreadState state = ThreadState::Runnable;
    WaitReason wait = WaitReason::None;
    uint64_t wake_tick = 0;          // Sleep
    uint32_t status_ptr = 0;         // Child: where wait stores the status
    uint32_t line_buf = 0;           // Line: the caller's buffer and length
    int32_t line_len = 0;
    std::string line;                // Line: what has been typed so far
    std::optional<SwexnHandler> handler;
    std::string trace_call;          // a blocked call's trace text
    bool queued = false;             // in the ready queue
};

struct Task {
    int id = 0;                       // the thread id of its first thread
    std::string name;                 // program name, for diagnostics
    ProgramVersion version;           // of the store file the program came from
    int parent = 0;                   // 0: the machine itself
    std::set<int> children;           // live and ended, not yet reaped
    std::set<int> ended_children;     // those of children that ended: wait reaps the lowest
    std::unique_ptr<AddressSpace> space;
    std::vector<Thread *> threads;    // live threads
    int32_t exit_status = 0;
    bool ended = false;
};

// What a system call did with its caller.
struct SysResult {
    enum class Kind { Return, Block, NoReturn } kind = Kind::Return;
    int32_t value = 0;
    static SysResult ret(int32_t v) { return {Kind::Return, v}; }
    static SysResult block() { return {Kind::Block, 0}; }
    static SysResult no_return() { return {Kind::NoReturn, 0}; }
};

// The argument words of one call, decoded from %esi or the packet.
struct SysArgs {
    uint32_t word[4] = {0, 0, 0, 0};
    int32_t i(int n) const { return int32_t(word[n]); }
    uint32_t p(int n) const { return word[n]; }
};

enum class ClockMode { Virtual, Real };
// Where a kill's report goes: to the person as it happens, or only into
// the log and the monitor, counted for one closing line (or not even that).
enum class KillReports { All, Summary, None };

struct KernelSettings {
    uint64_t memory_frames = 64 * 256;      // 64 MiB
    ClockMode clock = ClockMode::Virtual;
    uint32_t hz = 500;                       // real clock ticks per second
    bool no_getchar = false;
    double timeout_seconds = 0;              // 0: none
    uint64_t max_ticks = 0;                  // 0: none
    std::string trace_file;
    uint64_t trace_limit = kDefaultLogLimit;  // bytes the trace file may hold
    KernelFaults faults;
    KillReports kill_reports = KillReports::All;
};

// Why the machine stopped.
struct StopReason {
    enum class Kind { None, Exited, Halted, Blocked, InputEnded, ScriptFinished, TimedOut, UserLeft }
        kind = Kind::None;
    int32_t status = 0;
    // Exited: the first task was killed by a fault no handler serves, and
    // the kill report that said so.
    bool killed = false;
    std::string kill_report{};
};

constexpr int kMaxTasks = 512;          // running tasks
// Read-only frames of programs that no task runs now, kept so that the
// next run of the program finds its code translated: 16 MiB at most.
constexpr uint64_t kKeptSharedFrames = 4096;
constexpr int kMaxTaskRecords = 4096;   // running and ended, not yet reaped
constexpr int kMaxThreads = 1024;
constexpr uint64_t kTickInstructions = 10000;   // one virtual tick
constexpr uint64_t kSliceInstructions = 10000;  // preemption after this many
// Going back, the last instructions before the goal run stepped, one at a
// time: more than the longest block the processor translates.
constexpr uint64_t kRewindStepMargin = 1024;

class Kernel {
public:
    Kernel(KernelSettings settings, ProgramStore &store, Console &console, Keyboard &keyboard,
           KeySchedule &keys, SimHost &host, Operator &frontend);
    ~Kernel();

    // Starts a program as a new task without a parent (the machine is its
    // parent); its id, or a negative value and the reason in why when it
    // cannot be loaded.
    int start_program(const std::vector<std::string> &args, std::string &why);
    // The idle task: run only when nothing else can and the clock is real.
    // False, with the reason in why, when it cannot be loaded.
    bool start_idle(const std::string &name, std::string &why);
    // Orphans go to this task; 0 (the default): the machine reaps them.
    void set_adopter(int task_id) { adopter_ = task_id; }
    // Stops the machine when this task ends.
    void watch_task(int task_id) { watched_ = task_id; }

    StopReason run();
    // One line per live thread: its id, program, what it waits in (or
    // running) and eip, for a stop that needs explaining.
    std::vector<std::string> thread_report() const;
    // One line per live thread for a person looking in (the monitor, gdb's
    // monitor command): id, task and program, state, and where it is.
    std::vector<std::string> thread_list();
    // The host log's last lines, for the same.
    std::vector<std::string> log_tail() const;

    // --- used by the system calls -------------------------------------
    Task *task(int id);
    Thread *thread(int tid);
    Thread &current() { return *current_; }
    uint64_t tick() const { return tick_; }
    const KernelSettings &settings() const { return settings_; }
    // The processor every task runs on (its disassembler, say).
    const Cpu &cpu() const { return cpu_; }
    ProgramStore &store() { return store_; }
    Console &console() { return console_; }
    Keyboard &keyboard() { return keyboard_; }
    SimHost &host() { return host_; }
    FramePool &frames() { return frames_; }

    Thread *new_thread(Task &task, const Registers &regs);
    Task *new_task(int parent, const std::string &name, std::unique_ptr<AddressSpace> space,
                   const Registers &regs);
    // An empty address space for a new task or program.
    std::unique_ptr<AddressSpace> new_space();
    // A new address space holding the image from file and its initial
    // stack with args, and the registers to start it with; nullptr, with
    // the reason in *why, when it does not fit.
    std::unique_ptr<AddressSpace> load_program(const ElfImage &image, std::span<const uint8_t> file,
                                               const std::vector<std::string> &args, Registers &regs,
                                               std::string *why = nullptr);
    // An ended task costs only its record until it is reaped, so it counts
    // against a far larger limit than a running one.
    bool room_for_task() const {
        return live_tasks_ < size_t(kMaxTasks) && tasks_.size() < size_t(kMaxTaskRecords) &&
               threads_.size() < size_t(kMaxThreads);
    }

    void make_ready(Thread &t);          // runnable, at the back of the queue
    void block(Thread &t, WaitReason why);
    void wake(Thread &t, int32_t result);
    void end_thread(Thread &t);
    void end_task(Task &task, int32_t status);
    void kill_task(Task &task, const std::string &why);
    // Moves a thread, and the task it is the first thread of, to a fresh
    // id (the exec-new-tid fault).
    void give_new_id(Thread &t);
    void stop(StopReason reason);
    // For calls that take long: true, and the machine stops as timed out,
    // once the wall-clock limit has passed.
    bool deadline_passed();
    // Moves the processor to t at the next scheduling point.
    void prefer(Thread &t) { preferred_ = t.tid; }
    // Ends the calling thread's slice (yield).
    void end_slice() { slice_over_ = true; }

    // Serves blocked keyboard readers with the keys typed so far.
    void serve_keyboard();
    // Hands an ended child to a waiting parent, if one waits.
    void notify_parent(Task &child);
    bool reap_into(Thread &waiter, int32_t &result);
    void add_key_reader(Thread &t) { key_readers_.push_back(t.tid); }

    void trace(int tid, const std::string &call, const std::string &result);
    bool tracing() const { return trace_.open(); }
    // False when a line of the trace could not be written (a full disk).
    bool trace_complete() { return trace_.flush(); }
    // "machine: kills: N (...)" under --kill-reports summary; else empty.
    std::string kill_summary() const {
        return settings_.kill_reports == KillReports::Summary ? kills_.summary() : "";
    }
    // What the trace file lost to its size limit, if anything.
    std::string trace_summary() const { return trace_.truncation_summary(); }

    // A diagnostic for the person (a kill report, a warning): the front
    // end decides where it shows, the kernel never writes to a terminal.
    void report(const std::string &line) { frontend_.diagnostic(line); }

    // --- the profiler (profiling.cpp) ------------------------------------
    // Counts every instruction of every program from now on (nullptr: stops).
    void attach_profiler(Profiler *profiler);
    // The virtual clock in instructions: ticks and the part of the next.
    uint64_t clock_instructions() const { return tick_ * kTickInstructions + tick_progress_; }

    // --- record and replay -----------------------------------------------
    // Where the answers that come from outside the machine come from (the
    // wall clock, the front end); not owned. The default takes them live.
    void attach_outside(Outside *outside) { outside_ = outside; }
    // Called at every scheduling point, for snapshots; not owned.
    void attach_checkpoints(Checkpoints *checkpoints) { checkpoints_ = checkpoints; }
    // Guest instructions run so far, and the tick: where the run is.
    Moment moment() const { return {instructions_, tick_}; }

    // --- the debugger (debugging.cpp) ------------------------------------
    void attach_debugger(Debugger *debugger) { debugger_ = debugger; }
    Debugger *debugger() { return debugger_; }
    // Live threads of live tasks, by thread id.
    std::vector<Thread *> live_threads();
    // A thread's x87/SSE registers, wherever they are kept right now.
    FpuState fpu_of(Thread &t);
    // Gives a thread the x87/SSE registers of a fresh program.
    void reset_fpu(Thread &t);
    // t's task has just replaced program was with its new one.
    void program_replaced(Thread &t, const std::string &was);
    // Asked by the debugger between the short waits of a hold: looks at
    // signals, keys and --timeout, draws the console; false once the
    // machine must stop (the hold then ends).
    bool keep_holding();
    // "FUNCTION (FILE:LINE)" of the thread's eip, as far as its program's
    // symbols say; its hex address otherwise.
    std::string place_of(const Thread &t);

    // --- going back (rewinding.cpp) ----------------------------------------
    // From a hold: back one instruction, or (to_hit) to the last
    // breakpoint or watchpoint hit before now. Returns only when there is
    // no history to go back into (the run is at its start); otherwise
    // this process ends and a snapshot goes on toward the goal.
    bool rewind(bool to_hit);
    // Whether there is history to go back into at all.
    bool can_rewind() const { return checkpoints_ != nullptr; }
    // A snapshot resumed with message: the goal, and the debugger's session.
    void resumed_from_snapshot(const std::string &message, int fd);

private:
    void profile_enter(Thread &t);
    void profile_enter_nothing();
    void profile_call(Thread &t, const char *name);
    void profile_call_returned();
    Thread *pick();
    void run_thread(Thread &t);
    bool runs_on(const Thread &t, bool slice_left) const;
    bool ends_block(const Thread &t, uint32_t eip) const;
    void load_fpu(Thread &t);
    void handle_trap(Thread &t, uint32_t vector);
    void handle_exception(Thread &t, const CpuEvent &e);
    void handle_magic(Thread &t);
    void echo_delivered_line(const std::string &line);
    DebugResume debug_hold(const DebugStop &stop);
    bool debugger_takes(const Thread &t, const CpuEvent &e) const;
    // Whether the debugger's kill at this fault is the fault's own kill.
    bool killed_by_its_fault(const DebugStop &stop, const DebugResume &r);
    // The scheduler's question at each scheduling point: the holds owed
    // and the debugger's interrupts are served.
    void debug_point();
    // The one question of each pass of a thread's slice, before t runs
    // (first, or again after it ran or came back from a call it blocked
    // in): a step that is done holds the machine (a range step goes on
    // inside its range); then whether t runs on (runs_on), and if so the
    // processor has the debugger's breakpoints and watchpoints for its
    // program and the answer says whether t runs one stepped instruction
    // or its slice.
    DebugTurn debug_turn(Thread &t, bool slice_left);
    // The task table tells of a thread's and a task's end.
    void debug_thread_ended(const Thread &t);
    void debug_task_ended(const Task &task, int32_t status);
    void finish_step(Thread &t);
    bool in_step_range(const Thread &t);
    // Going back, right before t runs: true when the goal's moment has come
    // (the machine was held there, or goes back further).
    bool rewind_arrived(Thread &t);
    DebugTurn rewind_turn(Thread &t);
    // Going back: the budget of a run that must not pass the goal.
    uint64_t rewind_budget(uint64_t budget) const;
    // Going back: a breakpoint or watchpoint hit on the way (recorded or
    // passed over) rather than held at.
    bool rewind_hit(Thread &t, const CpuEvent &e);
    [[noreturn]] void rewind_toward(RewindGoal goal);
    // The scheduling point's call to the snapshots.
    void checkpoint();
    bool rewinding() const { return debug_.goal.mode != RewindGoal::Mode::None; }
    void rewind_scanned();
    int shown_tid();
    std::string held_text(const DebugStop &stop);
    bool idle_wait();
    void advance_clock(uint64_t instructions);
    void wake_sleepers();
    bool watchdog_expired();
    bool wall_time_is_up() const;
    // The same, from the wall clock itself, for what is no part of the run.
    bool wall_time_passed() const;
    void poll_frontend(int wait_ms);
    // Waits up to wait_ms for keys (or only the time, when none can come)
    // and moves the clock on.
    void wait_on_host(int wait_ms);
    // Resting while a program spins waiting for a key (spin_rest.cpp).
    bool key_awaited();
    void tick_passed();
    bool rest_while_spinning();
    void release_task(Task &task);
    // A thread id that no live thread or task record holds; 0 if none.
    int free_id();
    // Waiters of a task with no child left to wait for get -1.
    void release_childless_waiters(Task &parent);

    KernelSettings settings_;
    ProgramStore &store_;
    Console &console_;
    Keyboard &keyboard_;
    KeySchedule &keys_;
    SimHost &host_;
    Operator &frontend_;
    std::unique_ptr<SyscallHandlers> calls_;   // the dispatch table, faults wrapped in
    std::unique_ptr<FaultHooks> hooks_;
    FramePool frames_;               // what tasks may map, counted
    PhysicalMemory physical_;        // the frames behind it
    Cpu cpu_;                        // every task runs on it
    SharedPages shared_;             // read-only frames kept between runs
    Thread *fpu_holder_ = nullptr;   // whose x87/SSE state the processor holds

    std::map<int, std::unique_ptr<Task>> tasks_;
    std::map<int, std::unique_ptr<Thread>> threads_;
    std::deque<int> ready_;
    std::deque<int> key_readers_;
    size_t live_tasks_ = 0;                          // tasks not yet ended
    std::vector<std::unique_ptr<Thread>> graveyard_;   // ended, freed between slices
    std::vector<std::unique_ptr<Task>> dead_tasks_;    // reaped, freed between slices
    uint64_t next_wake_ = UINT64_MAX;
    IdPool ids_;
    int adopter_ = 0;
    int watched_ = 0;
    int idle_tid_ = 0;
    int preferred_ = 0;
    Thread *current_ = nullptr;
    bool slice_over_ = false;

    LiveOutside live_outside_;
    Outside *outside_ = &live_outside_;
    Checkpoints *checkpoints_ = nullptr;
    uint64_t instructions_ = 0;      // run so far, over all threads
    uint64_t tick_ = 0;
    uint64_t tick_progress_ = 0;
    // The current real-clock tick so far: system calls and host commands,
    // instructions; and how many ticks in a row passed with no call while
    // a key was awaited.
    struct {
        uint64_t calls = 0;
        uint64_t instructions = 0;
        unsigned quiet_ticks = 0;
    } spin_;
    std::chrono::steady_clock::time_point started_;        // --timeout counts from here
    std::chrono::steady_clock::time_point clock_origin_;   // the real clock's: holds move it on
    std::chrono::steady_clock::time_point last_poll_;
    StopReason stop_;
    Debugger *debugger_ = nullptr;
    Profiler *profiler_ = nullptr;
    DebugState debug_;       // kept by debugging.cpp
    int last_tid_ = 0;       // the thread that ran last, idle aside
    uint64_t trace_seq_ = 0;
    KillTally kills_;
    // One line per system call, when asked for; the C library's buffer
    // keeps the calls cheap while tracing.
    LineFile trace_;
};

}  // namespace d7e
