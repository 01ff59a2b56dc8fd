#include "cpu/count_check.h"

#include "cpu/engine_hooks.h"

#include <cstdio>
#include <cstdlib>

namespace d7e {

void CountCheck::block(EngineHooks &h, uint32_t at, uint32_t block_size) {
    if (h.running != EngineHooks::Running::Program || executed >= budget || !h.in_user_range(at, block_size))
        return;
    start = at;
    size = block_size;
    before_block = executed;
    executed += h.blocks.count(at, at + block_size, h.code(at, block_size));
}

// The checker's count after a run that stopped at eip: inside a block
// unless the budget ended it (at a block start) or a trap did (after the
// block's last instruction).
void CountCheck::verify(EngineHooks &h, const RunExit &exit, uint32_t eip, uint64_t counted) {
    bool budget_end = exit.why == RunExit::Why::BudgetSpent;
    bool inside = !budget_end && exit.why != RunExit::Why::Trap && eip >= start && eip - start < size &&
                  h.in_user_range(start, size);
    uint64_t checked = inside ? before_block + h.blocks.count(start, eip, h.code(start, eip - start)) : executed;
    if (checked != counted) {
        std::fprintf(stderr,
                     "machine: instruction count check failed: the emulator counted %llu, "
                     "the blocks %llu (exit %d, eip %#x, budget %llu, block %#x+%u)\n",
                     (unsigned long long)counted, (unsigned long long)checked, int(exit.why), eip,
                     (unsigned long long)budget, start, size);
        std::abort();
    }
    ++checked_runs;
}

}  // namespace d7e
