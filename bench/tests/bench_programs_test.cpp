// The benchmark's guest programs do the work their figures claim: each
// ends as it should on a small amount of work, and the compute mix gives
// the machine the same checksum as the processor itself. No timing here;
// that is d7e-bench's job.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "case_name.h"
#include "machine_run.h"

namespace d7e::test {
namespace {

// The machine's own options must come before the program name, and the guest's arguments follow
// it, as in run --headless --store PATH --max-ticks 300 benchspin memory.
MachineRun run_bench_program(const std::vector<std::string> &program, const std::vector<std::string> &options = {}) {
    std::vector<std::string> args{"run", "--headless", "--store", D7E_BENCH_STORE_PATH};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), program.begin(), program.end());
    return run_machine(args);
}

// The first element is the program's name, which the expected exit message also uses; the rest are
// its arguments.
struct ProgramCase {
    std::vector<std::string> program;
};

class BenchProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(BenchProgram, ExitsWithZero) {
    const auto &program = GetParam().program;
    MachineRun run = run_bench_program(program);
    // The guest's status is read from the machine's message on standard error, not from the
    // machine's own exit code.
    EXPECT_NE(run.err.find("machine: " + program[0] + " exited with status 0\n"), std::string::npos)
        << "expected " << program[0] << " to end with status 0\n" << run.err << run.out;
}

INSTANTIATE_TEST_SUITE_P(Rounds, BenchProgram, ::testing::Values(
    ProgramCase{{"benchcall", "50"}},
    ProgramCase{{"benchfork", "5"}},
    ProgramCase{{"benchfork", "510", "5"}},
    ProgramCase{{"benchexec", "5"}},
    ProgramCase{{"benchexec", "spawn", "5"}},
    ProgramCase{{"benchgrant", "1", "5"}},
    ProgramCase{{"benchgrant", "256", "3"}},
    ProgramCase{{"benchtasks", "8"}},
    ProgramCase{{"benchwork", "3"}},
    ProgramCase{{"benchx87", "sin", "50"}},
    ProgramCase{{"benchx87", "add", "50"}},
    ProgramCase{{"computemix", "3"}}),
    [](const auto &info) { return case_name(info.param.program); });

// The key waiter spins until its key comes, and then ends.
TEST(BenchKeyWait, EndsOnceTheKeyCame) {
    MachineRun run = run_bench_program({"benchkeywait"}, {"--keys", "{50}y"});
    EXPECT_NE(run.err.find("machine: benchkeywait exited with status 0\n"), std::string::npos) << run.err;
}

// The endless programs run until the tick limit stops them.
TEST(BenchSpin, RunsUntilTheTickLimit) {
    for (const char *mode : {"registers", "memory"}) {
        // Both modes loop forever, so the limit is what lets this test finish. An unknown mode
        // would print the usage text and exit instead of timing out.
        MachineRun run = run_bench_program({"benchspin", mode}, {"--max-ticks", "300"});
        EXPECT_NE(run.err.find("machine: timed out"), std::string::npos)
            << "benchspin " << mode << " should run until --max-ticks stops it\n" << run.err << run.out;
    }
}

// The pass benchbigcode makes, computed here.
uint32_t big_code_pass(uint32_t a) {
    uint32_t b = 0;
    for (int i = 0; i < 16384; ++i) {
        a += 0x9e3779b9u;
        b ^= a;
    }
    return a ^ b;
}

// Code larger than the first code buffer holds: the machine computes what
// the processor does, and the engine grows its buffer after a renewal or
// two instead of renewing on every pass (which the machine did before,
// more than once a pass).
TEST(BenchBigCode, RunsWithoutRenewingOnEveryPass) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 100; ++i) sum += big_code_pass(i);
    char expected[64];
    std::snprintf(expected, sizeof expected, "benchbigcode: 100 passes, checksum %08x\n", sum);
    setenv("D7E_ENGINE_STATS", "1", 1);
    MachineRun run = run_bench_program({"benchbigcode", "100"});
    unsetenv("D7E_ENGINE_STATS");
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out << run.err;
    size_t at = run.err.find("machine: engine renewed ");
    ASSERT_NE(at, std::string::npos) << run.err;
    unsigned long long renewals = 0;
    ASSERT_EQ(std::sscanf(run.err.c_str() + at, "machine: engine renewed %llu times", &renewals), 1) << run.err;
    EXPECT_LE(renewals, 4u) << run.err;
}

// Cuts out the text from "computemix:" to the end of that line, dropping whatever surrounds it.
// Without a newline the cut runs to the end of the output; without the marker the result is empty.
std::string checksum_line(const std::string &out) {
    size_t at = out.find("computemix:");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

class ComputeMix : public ::testing::TestWithParam<int> {};

TEST_P(ComputeMix, MachineAgreesWithTheProcessor) {
    std::string iterations = std::to_string(GetParam());
    ProcessRun native = run_process({D7E_BENCH_NATIVE_PATH, iterations});
    ASSERT_EQ(native.exit_code, 0) << native.out << native.err;
    std::string expected = checksum_line(native.out);
    // Guards the comparison below: if neither output held a checksum line, two empty strings would
    // compare equal and the test would pass.
    ASSERT_NE(expected.find("checksum"), std::string::npos) << native.out;
    MachineRun run = run_bench_program({"computemix", iterations});
    EXPECT_EQ(checksum_line(run.out), expected) << "the machine should compute what the processor does\n"
                                                << run.err;
}

// Zero covers the run that does no iterations at all. The suffix becomes part of the test name,
// such as iterations_17.
INSTANTIATE_TEST_SUITE_P(Iterations, ComputeMix, ::testing::Values(0, 1, 2, 17, 60),
                         [](const auto &info) { return "iterations_" + std::to_string(info.param); });

}  // namespace
}  // namespace d7e::test
