// A program that waits for a key by spinning, as the game does at its
// question: under the real clock the host rests instead of running the
// spin flat out, and the program still gets its key; under the virtual
// clock the run is what it always was, exactly repeatable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontcheck_run.h"
#include "machine_run.h"

namespace d7e::test {
namespace {

TEST(SpinRest, ARealClockSpinForAKeyLeavesTheHostIdleAndGetsTheKey) {
    // The key comes after 1000 ticks, two seconds at 500 per second: a
    // machine running the spin flat out spends those two seconds of
    // processor time, a resting one a small part of one.
    auto r = run_machine(frontcheck({"--clock", "real", "--hz", "500", "--keys", "{1000}y"}, {"spinkey"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "key y\n");
    EXPECT_LT(r.cpu_seconds, 0.5) << "the host kept spinning while the program waited for a key";
}

TEST(SpinRest, TheVirtualClockRunsTheSpinExactlyAsBefore) {
    RunOptions traced;
    traced.trace = true;
    auto args = frontcheck({"--clock", "virtual", "--keys", "{300}y"}, {"spinkey"});
    auto first = run_machine(args, traced), second = run_machine(args, traced);
    EXPECT_EQ(first.out, "key y\n") << first.err;
    EXPECT_EQ(first.err, second.err);
    EXPECT_TRUE(first.trace == second.trace) << "the trace differs between two runs";
    // The key is due at tick 300: the spin ran a full tick's instructions
    // every tick up to it, so the getchar that returns it comes after them.
    EXPECT_NE(first.trace.find(" tick 300 "), std::string::npos) << first.trace;
}

}  // namespace
}  // namespace d7e::test
