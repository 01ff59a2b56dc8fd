// The formatting engine and the string, character and number helpers,
// checked from inside the machine: every case the guest runs must pass,
// and the guest must get to the end of its table.
#include <gtest/gtest.h>

#include "runtime_support.h"

namespace d7e::test {
namespace {

void expect_guest_checks_pass(const std::string &program) {
    MachineRun run = run_fixture({program});
    GuestChecks checks = read_checks(run);
    for (const std::string &failure : checks.failed) ADD_FAILURE() << program << ": " << failure;
    EXPECT_GT(checks.declared, 0) << program << " did not finish its cases\n" << run.err;
    EXPECT_EQ(int(checks.passed.size()), checks.declared)
        << program << ": passed cases do not add up to the cases run";
    EXPECT_EQ(exit_status(run), 0) << run.err;
}

TEST(FormattingEngine, EveryConversionFlagWidthAndTruncationCase) {
    expect_guest_checks_pass("rtformat");
}

TEST(StringAndNumberHelpers, ParsingClassesTokensAndCopies) {
    expect_guest_checks_pass("rtlib");
}

TEST(StringAndNumberHelpers, TheCLibrarysStringAndMemoryFunctions) {
    expect_guest_checks_pass("rtstring");
}

}  // namespace
}  // namespace d7e::test
