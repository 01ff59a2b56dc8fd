// The kernel's deliberate faults: every promise of the kernel that can be
// broken on purpose (--kernel-fault NAME), listed once with the promise it
// breaks, what the kernel does instead, and how the kernel tests show it.
// The command line, `d7e-machine faults` and the fault tests all read this
// one table. Each fault is checked at the one place its promise is kept.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace d7e {

enum class Fault {
    ExecNewTid,
    ForkWrongId,
    ForkChildNonzero,
    WaitStatusLost,
    WaitStatusWrong,
    WaitWrongId,
    WaitChildlessBlocks,
    ExecMissingSucceeds,
    ExecDropsArgs,
    GettidUnstable,
    PrintFails,
    PrintLosesText,
    BssNotZeroed,
    DataTailLost,
    CodeTailLost,
    GrantOverStack,
    GrantOverImage,
    GrantHuge,
    GrantNotZeroed,
    RemoveKeepsPages,
    ImageWritable,
    KernelMemoryReadable,
    FaultNotFatal,
    KillStatus,
    HaltReturns,
    YieldToDescheduled,
    SpawnOtherStack,
    SpawnReturnsId,
    SleepReturnsEarly,
    SleepNeverWakes,
    MakeRunnableFails,
    DescheduleReturns,
    ExitStatusLost,
    Count
};

// The faults one run of the machine has switched on; none in a sound kernel.
class KernelFaults {
public:
    bool on(Fault f) const { return set_.test(size_t(f)); }
    void set(Fault f) { set_.set(size_t(f)); }
    bool none() const { return set_.none(); }

private:
    std::bitset<size_t(Fault::Count)> set_;
};

// A run of the kernel tests that shows faults: a program of the store with
// its arguments, a tick budget that a sound kernel stays well inside, and
// how the run ends on a sound kernel.
struct FaultRun {
    std::vector<std::string> program;   // program and arguments
    uint64_t max_ticks;                 // --max-ticks: turns a hang into a stop
    enum class Sound { Exits, Halts } sound;
    int32_t status = 0;                 // Exits: the program's status

    std::string command() const;        // "suiterun -long"
};

// How one run shows a fault.
struct Detection {
    enum class Kind {
        EntryFails,     // suiterun stops at entry `subject`: FAILED with `status`
        VerdictFails,   // the run ends as on a sound kernel, but the host
                        // counts a FAIL verdict, all of them for label `subject`
        ProgramFails,   // the program exits with `status` instead of ending
                        // soundly, with one FAIL verdict for label `subject`
                        // (no verdict at all when `subject` is empty)
        Watchdog,       // never ends: --max-ticks stops it while entry `subject` runs
        Blocked,        // every thread blocks for good while entry `subject` runs
        NotDetected,    // the run ends exactly as on a sound kernel
    };
    Kind kind;
    const FaultRun *run;
    std::string subject;                // entry name or report label
    std::optional<int32_t> status;      // nullopt: any status but the sound one
    std::string log_line;               // when not empty: a line the host log holds
    std::string reason;                 // NotDetected: why no test notices
    int32_t runner_status = 0xDEAD;     // EntryFails: the status suiterun itself ends with
    size_t fail_verdicts = 1;           // ProgramFails with a subject: how many FAIL verdicts

    std::string shows() const;          // one sentence for the matrix
};

struct FaultEntry {
    Fault fault;
    std::string name;          // the --kernel-fault name
    std::string promise;       // the promise it breaks
    std::string misbehaviour;  // what the kernel does instead
    std::vector<Detection> detections;

    bool detected() const;
    std::string detecting_tests() const;   // the subjects of the detections
};

// Every fault, in a fixed order.
std::span<const FaultEntry> fault_catalog();
// The runs that the detections use, each once.
std::span<const FaultRun *const> fault_runs();
const FaultEntry *find_fault(std::string_view name);
std::vector<std::string> fault_names();

// The matrix printed by `d7e-machine faults`. width 0: one row per fault
// (for reading by programs); otherwise one block per fault, its lines
// wrapped to at most width columns (a terminal's width).
std::string fault_matrix(size_t width = 0);

}  // namespace d7e
