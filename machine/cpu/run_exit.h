// How one run of the emulator ended: the one value every hook that ends a
// run sets, and that Cpu switches on afterwards, as an emulator's main
// loop switches on its exit reason.
#pragma once

#include <cstdint>

namespace d7e {

struct RunExit {
    enum class Why : uint8_t {
        None,            // nothing has ended the run (yet)
        BudgetSpent,     // the budget ran out at the start of a block; eip there
        StepDone,        // the one instruction of a step ran
        Trap,            // int N of a kernel vector; eip past the instruction
        Exception,       // a processor exception
        RefusedPage,     // the fill hook refused a page; the state is that of
                         // the start of the faulting instruction
        WatchedPage,     // the fill hook kept a page with a watchpoint out of
                         // the way of an access; nothing of the instruction ran
        Magic,           // the magic instruction is next
        Breakpoint,      // a debugger's breakpoint is next
        HostX87,         // an x87 instruction the host computes is next
        TranslateAgain,  // a block needs hooks that are not there yet
    };
    Why why = Why::None;
    uint32_t vector = 0;      // Trap, Exception
    uint32_t error_code = 0;  // Exception; RefusedPage and WatchedPage: the
                              // page-fault error code of the access
    uint32_t address = 0;     // Exception: the page-fault address;
                              // RefusedPage and WatchedPage: the page
    // Whether eip is the instruction the exit is about: the emulator's own
    // eip is then not to be trusted, and eip is.
    bool eip_exact = false;
    uint32_t eip = 0;

    // A hook's word, said where eip is exact (at) or not.
    static RunExit at(Why why, uint32_t at) { return {why, 0, 0, 0, true, at}; }
    static RunExit exception(uint32_t vector, uint32_t error_code = 0, uint32_t address = 0) {
        return {Why::Exception, vector, error_code, address, false, 0};
    }

    bool refused() const { return why == Why::RefusedPage || why == Why::WatchedPage; }
};

}  // namespace d7e
