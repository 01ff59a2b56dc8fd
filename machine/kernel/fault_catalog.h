// The kernel's deliberate faults: every promise of the kernel that can be
// broken on purpose (--kernel-fault NAME), listed once with the promise it
// breaks and what the kernel does instead. How each one is put into the
// kernel is in fault_install.cpp; which tests catch it, and how, is the
// tests' business (tests/faults/).
#pragma once

#include <bitset>
#include <cstddef>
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
    PrintDropsLastByte,
    SleepCutShort,
    SpawnWrongId,
    ExecCutsArgs,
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

struct FaultEntry {
    Fault fault;
    std::string name;          // the --kernel-fault name
    std::string promise;       // the promise it breaks
    std::string misbehaviour;  // what the kernel does instead
};

// Every fault, in a fixed order.
std::span<const FaultEntry> fault_catalog();
const FaultEntry *find_fault(std::string_view name);
const FaultEntry &fault_entry(Fault fault);
std::vector<std::string> fault_names();

// What `d7e-machine faults` prints: each fault with its promise and its
// misbehaviour, a table row each (width 0) or wrapped to width columns.
std::string fault_list(size_t width);

// prefix and text as lines of at most width columns, broken between
// words (a word longer than a line stands alone); the lines after the
// first are indented as far as the prefix reaches.
std::string wrapped(std::string prefix, const std::string &text, size_t width);

}  // namespace d7e
