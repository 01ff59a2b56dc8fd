// The x87 and SSE state of threads: the values a program starts with, as
// the processor holds them after reset; a state of each thread's own that
// other threads, forks, handled faults, system calls and the runtime's
// stack growth leave alone; what a forked child and a new thread start with.
#include <gtest/gtest.h>

#include <map>

#include "case_name.h"
#include "machine_run.h"

namespace d7e::test {
namespace {

using Values = std::map<std::string, long long>;

// What show() logs for a state set with set_state: one value on the x87
// stack (top of stack 7, register 7 in use) and its own control words.
Values shown(const std::string &who, long long control, long long mxcsr, long long xmm0,
             long long top_times_10) {
    return {{who + ".control", control}, {who + ".status", 0x3800}, {who + ".tags", 0x3fff},
            {who + ".mxcsr", mxcsr},     {who + ".xmm0", xmm0},     {who + ".top", top_times_10}};
}
Values main_state(const std::string &who) { return shown(who, 0x067f, 0x3f80, 0x11111111, 15); }
Values other_state(const std::string &who) { return shown(who, 0x087f, 0x5f80, 0x22222222, 25); }

Values merged(std::initializer_list<Values> parts) {
    Values all;
    for (const Values &part : parts) all.insert(part.begin(), part.end());
    return all;
}

struct FpuCase {
    const char *what;
    std::vector<std::string> args;
    Values expected;   // every line logged under each key must show this value
};

const FpuCase kCases[] = {
    {"a program starts with the state after reset",
     {"start"},
     {{"start.control", 0x037f}, {"start.status", 0}, {"start.tags", 0xffff},
      {"start.mxcsr", 0x1f80}, {"start.xmm0", 0}}},
    {"double arithmetic stays double after an integer conversion",
     {"precision"},
     {{"converted", 2}, {"after_conversion.third", 0x3fd5555555555555}, {"after_conversion.control", 0x037f}}},
    {"each thread keeps its own state and a new thread starts with its creator's",
     {"threads"},
     merged({main_state("spawned"), other_state("other"), main_state("main")})},
    {"a forked child starts with a copy and leaves the parent's alone",
     {"fork"},
     merged({main_state("child"), main_state("parent")})},
    {"handled page faults and divide errors keep the state",
     {"faults"},
     merged({main_state("after_page_fault"), main_state("after_divide_error")})},
    {"system calls keep the state",
     {"calls"},
     main_state("after_calls")},
    {"a recursion over doubles through the stack-growth handler returns the right value",
     {"recursion", "2000"},
     {{"deep_times_4", 4 * 3000 + 1}, {"after_recursion.third", 0x3fd5555555555555}}},
};

void PrintTo(const FpuCase &c, std::ostream *out) { *out << c.what; }

std::multimap<std::string, long long> logged_values(const MachineRun &run) {
    std::multimap<std::string, long long> values;
    for (const std::string &line : run.log_lines()) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            values.emplace(line.substr(0, eq), std::stoll(line.substr(eq + 1), nullptr, 0));
    }
    return values;
}

class FpuState : public testing::TestWithParam<FpuCase> {};

TEST_P(FpuState, HoldsItsValues) {
    const FpuCase &c = GetParam();
    std::vector<std::string> args{"run", "--store", fixture_store_path(), "--headless",
                                  "--max-ticks", "20000", "fpustate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    MachineRun run = run_machine(args);
    EXPECT_NE(run.err.find("machine: fpustate exited with status 0"), std::string::npos) << run.err;
    auto values = logged_values(run);
    for (const auto &[key, want] : c.expected) {
        auto [first, last] = values.equal_range(key);
        EXPECT_NE(first, last) << key << " was never logged:\n" << run.log;
        for (auto it = first; it != last; ++it)
            EXPECT_EQ(it->second, want) << std::hex << std::showbase << key << " is " << it->second
                                        << ", expected " << want;
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, FpuState, testing::ValuesIn(kCases),
                         [](const auto &info) { return case_name(info.param.what); });

}  // namespace
}  // namespace d7e::test
