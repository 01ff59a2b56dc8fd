// The count checker (D7E_CHECK_COUNT=1 in the environment): a block hook
// counts as the machine did before the emulator counted, a block at a time
// from the decoded blocks (and up to the stopping instruction when a run
// ends inside a block), and every run's count is compared with the
// emulator's; a difference ends the machine. Costs nothing unless asked
// for. (A block that rewrites itself as it runs is the one place where
// the block count was wrong: it counts the block as translated, the
// emulator what ran.)
#pragma once

#include <cstdint>

#include "cpu/run_exit.h"

namespace d7e {

struct EngineHooks;

struct CountCheck {
    bool checking = false;
    uint64_t checked_runs = 0;
    uint64_t budget = 0;
    uint64_t executed = 0;
    uint64_t before_block = 0;
    uint32_t start = 0;
    uint32_t size = 0;

    // A run with this budget starts.
    void start_run(uint64_t run_budget) {
        budget = run_budget;
        executed = 0;
        start = size = 0;
    }
    // The block of size bytes at at starts.
    void block(EngineHooks &h, uint32_t at, uint32_t block_size);
    // Compares the checker's count of the run that ended with exit, eip at
    // eip, with the emulator's; ends the machine when they differ.
    void verify(EngineHooks &h, const RunExit &exit, uint32_t eip, uint64_t counted);
};

}  // namespace d7e
