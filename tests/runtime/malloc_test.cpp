// The heap allocator in the machine: the guest walks its own heap after
// every step (block sizes, splitting, merging, alignment, growth, realloc
// and calloc edges), grows until the machine refuses pages, starts with no
// memory at all, and stops through its checker when the heap is damaged.
#include <gtest/gtest.h>

#include "runtime_support.h"

namespace d7e::test {
namespace {

// The mode is the guest program's argument; the options go to the machine that runs it.
struct HeapRun {
    const char *mode;
    std::vector<std::string> machine_options;
};

// GoogleTest finds PrintTo through the parameter's namespace, so it has to stay beside the type.
void PrintTo(const HeapRun &r, std::ostream *os) {
    *os << "rtheap " << r.mode;
    if (!r.machine_options.empty()) *os << " on a machine with";
    for (const std::string &option : r.machine_options) *os << " " << option;
}

const HeapRun heap_runs[] = {
    {"layout", {}},
    {"refuse", {"--memory", "2"}},
    {"exhaust", {"--memory", "4"}},
};

class HeapChecks : public testing::TestWithParam<HeapRun> {};

// Failed cases are reported one by one before the totals, so a broken run names the cases as well
// as the count.
TEST_P(HeapChecks, EveryCasePasses) {
    const HeapRun &r = GetParam();
    MachineRun run = run_fixture({"rtheap", r.mode}, r.machine_options);
    GuestChecks checks = read_checks(run);
    for (const std::string &failure : checks.failed) ADD_FAILURE() << r.mode << ": " << failure;
    // declared stays -1 when the guest stopped before its "checked" line, and a run that declared
    // 0 cases fails here too.
    EXPECT_GT(checks.declared, 0) << r.mode << " did not finish its cases\n" << run.err << run.log;
    EXPECT_EQ(int(checks.passed.size()), checks.declared);
    // A run that left no exit line yields nullopt, which is not equal to 0, so it fails as well.
    EXPECT_EQ(exit_status(run), 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, HeapChecks, testing::ValuesIn(heap_runs),
                         [](const auto &info) { return std::string(info.param.mode); });

// The line and the expression are part of the message the test compares, so a checker whose
// assertions move or change needs new values here.
struct DamageCase {
    const char *mode;
    int line;
    const char *expression;
};

void PrintTo(const DamageCase &c, std::ostream *os) {
    *os << "rtheap " << c.mode << " stops at the checker's line " << c.line;
}

const DamageCase damage_cases[] = {
    {"prologue", 625, "extract_size(prologue_footer) == 0 && extract_alloc(prologue_footer)"},
    {"footer-size", 633, "extract_size(block_header) == extract_size(block_footer)"},
    {"footer-alloc", 634, "extract_alloc(block_header) == extract_alloc(block_footer)"},
};

class DamagedHeap : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedHeap, NextMallocStopsWithTheCheckersAssertion) {
    const DamageCase &c = GetParam();
    MachineRun run = run_fixture({"rtheap", c.mode});
    // For the prologue row the message starts with "d7euser/libmalloc/malloc:625: failed assertion
    // `extract_size(".
    std::string message = "d7euser/libmalloc/malloc:" + std::to_string(c.line) + ": failed assertion `" +
                          c.expression + "'";
    // The log must hold this one line and no other, so anything the guest logs after the damaged
    // malloc fails the test.
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{message}) << "malloc must not return";
    EXPECT_EQ(run.out, message + "\n");
    EXPECT_EQ(exit_status(run), -4) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, DamagedHeap, testing::ValuesIn(damage_cases), [](const auto &info) {
    std::string name = info.param.mode;
    // GoogleTest accepts only letters, digits and underscores in these names, so "footer-size"
    // becomes "footer_size".
    for (char &ch : name)
        if (ch == '-') ch = '_';
    return name;
});

}  // namespace
}  // namespace d7e::test
