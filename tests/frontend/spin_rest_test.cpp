// A program that waits for a key by spinning, as the game does at its
// question (the benchmarks' benchkeywait): under the real clock the host
// rests instead of running the spin flat out, and the program still gets
// its key; under the virtual clock the run is what it always was, exactly
// repeatable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::test {
namespace {

std::vector<std::string> key_wait(std::vector<std::string> options) {
    std::vector<std::string> args{"run", "--headless", "--store", D7E_BENCH_STORE_PATH};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("benchkeywait");
    return args;
}

TEST(SpinRest, ARealClockSpinForAKeyLeavesTheHostIdleAndGetsTheKey) {
    // The key comes after 1000 ticks, two seconds at 500 per second: a
    // machine running the spin flat out spends those two seconds of
    // processor time, a resting one a small part of one.
    auto r = run_machine(key_wait({"--clock", "real", "--hz", "500", "--keys", "{1000}y"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("machine: benchkeywait exited with status 0\n"), std::string::npos) << r.err;
    EXPECT_LT(r.cpu_seconds, 0.5) << "the host kept spinning while the program waited for a key";
}

TEST(SpinRest, TheVirtualClockRunsTheSpinExactlyAsBefore) {
    RunOptions traced;
    traced.trace = true;
    auto args = key_wait({"--clock", "virtual", "--keys", "{300}y"});
    auto first = run_machine(args, traced), second = run_machine(args, traced);
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, second.err);
    EXPECT_TRUE(first.trace == second.trace) << "the trace differs between two runs";
    // The key is due at tick 300, and the getchar that returns it is
    // traced then: the spin ran every tick up to it.
    EXPECT_NE(first.trace.find(" tick 300 tid 2 getchar() = 121"), std::string::npos) << first.trace;
}

}  // namespace
}  // namespace d7e::test
