// The benchmark's guest programs do the work their figures claim: each
// ends as it should on a small amount of work, and the compute mix gives
// the machine the same checksum as the processor itself. No timing here;
// that is d7e-bench's job.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "machine_run.h"

namespace d7e::test {
namespace {

MachineRun run_bench_program(const std::vector<std::string> &program, const std::vector<std::string> &options = {}) {
    std::vector<std::string> args{"run", "--headless", "--store", D7E_BENCH_STORE_PATH};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), program.begin(), program.end());
    return run_machine(args);
}

struct ProgramCase {
    std::vector<std::string> program;
};

class BenchProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(BenchProgram, ExitsWithZero) {
    const auto &program = GetParam().program;
    MachineRun run = run_bench_program(program);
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
        MachineRun run = run_bench_program({"benchspin", mode}, {"--max-ticks", "300"});
        EXPECT_NE(run.err.find("machine: timed out"), std::string::npos)
            << "benchspin " << mode << " should run until --max-ticks stops it\n" << run.err << run.out;
    }
}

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
    ASSERT_NE(expected.find("checksum"), std::string::npos) << native.out;
    MachineRun run = run_bench_program({"computemix", iterations});
    EXPECT_EQ(checksum_line(run.out), expected) << "the machine should compute what the processor does\n"
                                                << run.err;
}

INSTANTIATE_TEST_SUITE_P(Iterations, ComputeMix, ::testing::Values(0, 1, 2, 17, 60),
                         [](const auto &info) { return "iterations_" + std::to_string(info.param); });

}  // namespace
}  // namespace d7e::test
