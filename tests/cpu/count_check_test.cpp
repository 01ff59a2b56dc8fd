// The emulator's own instruction count against the count the machine kept
// before it, a block at a time from the decoded blocks: the machine's
// count checker (D7E_CHECK_COUNT=1) compares the two at the end of every
// run, so at every system call, fault and slice end, and stops the machine
// at the first difference. On the whole kernel suite and on the
// robustness seeds they agree, and checking changes nothing the machine
// writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::test {
namespace {

struct Checked {
    MachineRun plain;
    MachineRun checked;
};

// Runs args without the checker and with it.
Checked run_both(const std::vector<std::string> &args) {
    Checked both;
    unsetenv("D7E_CHECK_COUNT");
    both.plain = run_machine(args, {.trace = true});
    setenv("D7E_CHECK_COUNT", "1", 1);
    both.checked = run_machine(args, {.trace = true});
    unsetenv("D7E_CHECK_COUNT");
    return both;
}

// The checker's last line says how many stops it compared.
long long stops_checked(const std::string &err) {
    const std::string prefix = "machine: instruction count checked at ";
    long long stops = -1;
    for (const std::string &line : split_lines(err))
        if (line.rfind(prefix, 0) == 0) stops = std::stoll(line.substr(prefix.size()));
    return stops;
}

void expect_agreement(const Checked &c, long long at_least) {
    EXPECT_EQ(c.checked.err.find("check failed"), std::string::npos) << c.checked.err;
    EXPECT_GE(stops_checked(c.checked.err), at_least) << c.checked.err;
    EXPECT_EQ(c.checked.exit_code, c.plain.exit_code);
    EXPECT_EQ(c.checked.out, c.plain.out);
    EXPECT_EQ(c.checked.log, c.plain.log);
    EXPECT_EQ(c.checked.screen, c.plain.screen);
    EXPECT_TRUE(c.checked.trace == c.plain.trace) << "checking changed the trace";
    EXPECT_EQ(stops_checked(c.plain.err), -1) << "the checker ran unasked";
}

TEST(CountCheck, TheWholeSuiteCountsAlike) {
    Checked c = run_both({"run", "--headless", "suiterun", "-long"});
    EXPECT_NE(c.plain.err.find("machine: suiterun exited with status 0"), std::string::npos)
        << c.plain.err;
    expect_agreement(c, 10000);
}

class CountCheckSeeds : public ::testing::TestWithParam<unsigned> {};

// The robustness seeds, as their own test runs them.
TEST_P(CountCheckSeeds, GarbageCountsAlike) {
    std::string keys;
    for (int i = 0; i < 40; ++i) keys += "ab\\b c{3}\n";
    for (unsigned seed = GetParam(); seed < GetParam() + 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        expect_agreement(run_both({"run", "--store", fixture_store_path(), "--max-ticks", "3000",
                                   "--timeout", "60", "--keys", keys, "fuzz", std::to_string(seed)}),
                         100);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CountCheckSeeds, ::testing::Values(1u, 11u, 21u, 31u),
                         [](const auto &info) { return "from_" + std::to_string(info.param); });

}  // namespace
}  // namespace d7e::test
