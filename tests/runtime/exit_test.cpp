// The runtime's exits: main's result and exit become the status; panic
// and failed assertions write their message to the host log (cut at 254
// characters) and to the console (whole, with a newline) and end with -4.
#include <gtest/gtest.h>

#include <regex>

#include "runtime_support.h"

namespace d7e::test {
namespace {

std::string digits(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('0' + i % 10);
    return s;
}

struct PanicCase {
    const char *mode;
    std::string log_line;
    std::string console;
};

void PrintTo(const PanicCase &c, std::ostream *os) { *os << "rtpanic " << c.mode; }

const PanicCase panic_cases[] = {
    {"direction", "Impossible direction 5", "Impossible direction 5\n"},
    {"long", digits(254), digits(300) + "\n"},
};

class PanicExit : public testing::TestWithParam<PanicCase> {};

TEST_P(PanicExit, LogsConsolesAndEndsWithMinusFour) {
    const PanicCase &c = GetParam();
    MachineRun run = run_fixture({"rtpanic", c.mode}, {}, true);
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{c.log_line});
    EXPECT_EQ(run.out, c.console);
    EXPECT_EQ(exit_status(run), -4) << run.err;
    auto calls = traced_calls(run);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().name, "exit_task");
    EXPECT_EQ(calls.back().args, std::vector<std::string>{"-4"});
}

INSTANTIATE_TEST_SUITE_P(Messages, PanicExit, testing::ValuesIn(panic_cases),
                         [](const auto &info) { return std::string(info.param.mode); });

// Nothing may follow exit_task in panic but a trap: if the call comes back,
// the task is killed for the invalid instruction rather than ending its
// thread, which would end the task with status 0 and report success.
TEST(Exit, PanicWhoseExitTaskReturnsTrapsInsteadOfSucceeding) {
    MachineRun run = run_fixture({"rtpanicreturn"}, {}, true);
    EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"giving up", "exit_task(-4) returned"}));
    EXPECT_EQ(exit_status(run), -2) << run.err;
    EXPECT_NE(run.err.find("killed: invalid opcode"), std::string::npos) << run.err;
    EXPECT_TRUE(traced_calls(run, "exit_thread").empty()) << run.trace;
}

TEST(Exit, MainsResultIsTheStatus) {
    MachineRun run = run_fixture({"rtpanic", "return7"}, {}, true);
    EXPECT_EQ(exit_status(run), 7) << run.err;
    auto calls = traced_calls(run);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].name + calls[calls.size() - 2].args.at(0), "set_exit_status7");
    EXPECT_EQ(calls.back().name, "exit_thread");
}

TEST(Exit, ExitMinusOneIsTheStatus) {
    EXPECT_EQ(exit_status(run_fixture({"rtpanic", "exit-1"})), -1);
}

TEST(Exit, StartUpInstallsTheStackHandlerBeforeMain) {
    MachineRun run = run_fixture({"rtpanic", "return7"}, {}, true);
    auto calls = traced_calls(run);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().name, "swexn") << "the first call of every program";
    EXPECT_EQ(calls.front().result, "0");
}

TEST(Exit, MainSeesItsArguments) {
    MachineRun run = run_fixture({"rtpanic", "args", "two", "three"});
    EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"argv[0]=rtpanic", "argv[1]=args", "argv[2]=two",
                                                         "argv[3]=three", "argv[argc] is null"}));
    EXPECT_EQ(exit_status(run), 4);
}

TEST(Exit, FailedAssertionNamesFileLineAndExpression) {
    MachineRun run = run_fixture({"rtpanic", "assert"});
    std::regex shape(R"(^.*rtpanic\.cpp:[0-9]+: failed assertion `argc == 99'$)");
    auto lines = run.log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
    EXPECT_EQ(run.out, lines[0] + "\n");
    EXPECT_EQ(exit_status(run), -4);
}

// With a second thread running: exit ends only its own thread (the other
// logs afterwards and the task ends with main's status when it ends too);
// panic and exit_task end the whole task at once.
struct ThreadCase {
    const char *mode;
    std::vector<std::string> log;   // patterns: the thread id is the kernel's choice
    int status;
};

void PrintTo(const ThreadCase &c, std::ostream *os) {
    *os << "rtthreads " << c.mode << " ends with status " << c.status;
}

const ThreadCase thread_cases[] = {
    {"exit", {"second thread runs on after main's exit"}, 5},
    {"panic", {"main panics with thread [0-9]+ running"}, -4},
    {"exit_task", {}, 6},
};

class ExitWithTwoThreads : public testing::TestWithParam<ThreadCase> {};

TEST_P(ExitWithTwoThreads, EndsTheThreadOrTheTask) {
    const ThreadCase &c = GetParam();
    MachineRun run = run_fixture({"rtthreads", c.mode});
    std::vector<std::string> log = run.log_lines();
    ASSERT_EQ(log.size(), c.log.size()) << run.log;
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_TRUE(std::regex_match(log[i], std::regex(c.log[i]))) << log[i] << " vs " << c.log[i];
    EXPECT_EQ(exit_status(run), c.status) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, ExitWithTwoThreads, testing::ValuesIn(thread_cases),
                         [](const auto &info) { return std::string(info.param.mode); });

}  // namespace
}  // namespace d7e::test
