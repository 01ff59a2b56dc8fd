// The machine against a guest that feeds it garbage: for every seed the
// run must end by itself with one of the machine's documented exit codes
// (never a signal), say why in exactly one stop line, and do exactly the
// same again when run a second time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::test {
namespace {

bool is_stop_line(const std::string &line) {
    static const char *const kFixed[] = {
        "machine: halted", "machine: every thread blocked for good", "machine: script finished",
        "machine: timed out", "machine: left by the user", "machine: input ended"};
    for (const char *text : kFixed)
        if (line == text) return true;
    return line.rfind("machine: fuzz exited with status ", 0) == 0;
}

// Keys for the readers the program starts now and then.
std::string keys() {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "ab\\b c{3}\n";
    return text;
}

MachineRun run_seed(unsigned seed) {
    return run_machine({"run", "--store", fixture_store_path(), "--max-ticks", "3000",
                        "--timeout", "60", "--keys", keys(), "fuzz", std::to_string(seed)},
                       {.trace = true});
}

// Every line on stderr is the machine's, and exactly one says why it stopped.
void expect_machine_lines(const MachineRun &run) {
    int stops = 0;
    for (const std::string &line : split_lines(run.err)) {
        if (is_stop_line(line)) ++stops;
        EXPECT_EQ(line.rfind("machine: ", 0), 0u) << "stray text on stderr: " << line;
    }
    EXPECT_EQ(stops, 1) << run.err;
}

void check_seed(unsigned seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    MachineRun first = run_seed(seed);
    // A code of the machine's table: the run's own end, or the fuzzer
    // killed by a fault no handler serves.
    constexpr int kExitKilled = 139;
    EXPECT_GE(first.exit_code, 0);
    EXPECT_TRUE(first.exit_code <= 5 || first.exit_code == kExitKilled) << first.err;
    expect_machine_lines(first);
    EXPECT_FALSE(first.trace.empty());

    MachineRun second = run_seed(seed);
    EXPECT_EQ(second.exit_code, first.exit_code);
    EXPECT_EQ(second.err, first.err);
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(second.log, first.log);
    EXPECT_TRUE(second.trace == first.trace) << "the trace differs between two runs";
}

TEST(RobustnessCases, AVerdictLabelCannotForgeTheStopLine) {
    MachineRun run = run_machine({"run", "--store", fixture_store_path(), "--max-ticks", "100",
                                  "fuzz", "forge"});
    EXPECT_EQ(run.exit_code, 5) << "the forged label is a FAIL verdict\n" << run.err;
    expect_machine_lines(run);
    EXPECT_NE(run.err.find("machine: FAIL x\\nmachine: halted"), std::string::npos) << run.err;
}

// A handled fault must not leave the processor thinking it is still in
// flight: the next one would arrive as a double fault, the one after as a
// shutdown. Rows of the fuzz program's fault table.
TEST(RobustnessCases, HandledFaultsInARowKeepTheirCause) {
    struct Row { const char *row; const char *cause; } rows[] = {
        {"0", "cause=000"},    // divide by zero
        {"23", "cause=000"},   // idiv overflow
        {"1", "cause=006"},    // ud2
        {"3", "cause=013"},    // cli
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("row ") + r.row);
        MachineRun run = run_machine({"run", "--store", fixture_store_path(), "--max-ticks", "100",
                                      "fuzz", "repeat", r.row});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.log_lines(), (std::vector<std::string>{r.cause, r.cause, r.cause}));
    }
}

// Seeds in blocks, so that the blocks can run side by side.
class Robustness : public ::testing::TestWithParam<unsigned> {};

TEST_P(Robustness, GarbageNeverBreaksTheMachine) {
    unsigned first = GetParam();
    for (unsigned seed = first; seed < first + 10; ++seed) check_seed(seed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Robustness, ::testing::Values(1u, 11u, 21u, 31u),
                         [](const auto &info) {
                             return "from_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace d7e::test
