// Translated code beyond what an engine's code buffer holds: the machine
// drops translations itself between runs, so a program with that much
// code runs to its end (the emulator would crash if its buffer filled
// during a run), its x87 and SSE state kept across the drops.
#include <gtest/gtest.h>

#include "machine_run.h"

namespace d7e::test {
namespace {

TEST(CodeBuffer, MoreCodeThanTheBufferHoldsRunsToTheEnd) {
    MachineRun run = run_machine({"run", "--store", fixture_store_path(), "--headless",
                                  "--timeout", "120", "codeflood"});
    EXPECT_NE(run.err.find("machine: codeflood exited with status 0"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.log_lines(),
              (std::vector<std::string>{"ran=120000", "ran=120000", "ran=120000", "fpu_kept=1"}));
}

}  // namespace
}  // namespace d7e::test
