// printf's console pattern as the kernel sees it: one print per line that
// ends within the call, 128-byte pieces for longer stretches, one final
// print for text after the last newline, never an empty print.
#include <gtest/gtest.h>

#include <cctype>

#include "runtime_support.h"

namespace d7e::test {
namespace {

struct PrintCase {
    const char *mode;
    std::vector<int> lengths;   // of the print calls, in order
    std::string console;        // what reaches the console
};

void PrintTo(const PrintCase &c, std::ostream *os) {
    *os << "rtprint " << c.mode;
    if (c.lengths.empty()) *os << " never prints";
    for (size_t i = 0; i < c.lengths.size(); i++) *os << (i ? ", " : " prints in calls of ") << c.lengths[i];
    if (!c.lengths.empty()) *os << " bytes";
}

const std::string xs(size_t n) { return std::string(n, 'x'); }

const PrintCase print_cases[] = {
    {"hello", {13}, "Hello World!\n"},
    {"127", {128}, xs(127) + "\n"},
    {"128", {128, 1}, xs(128) + "\n"},
    {"300", {128, 128, 44}, xs(300)},
    {"twolines", {2, 2}, "a\nb\n"},
    {"empty", {}, ""},
    {"tail", {5, 4}, "line\nrest"},
    {"interleave", {8, 1, 3}, "prompt> |42\n"},
};

class PrintfPattern : public testing::TestWithParam<PrintCase> {};

TEST_P(PrintfPattern, PrintCallsAndConsoleText) {
    const PrintCase &c = GetParam();
    MachineRun run = run_fixture({"rtprint", c.mode}, {}, true);
    std::vector<int> lengths;
    std::string printed;
    for (const TracedCall &call : traced_calls(run, "print")) {
        ASSERT_EQ(call.args.size(), 2u) << "print takes a length and a buffer";
        lengths.push_back(std::stoi(call.args[0]));
        EXPECT_EQ(call.result, "0");
    }
    EXPECT_EQ(lengths, c.lengths) << "print calls of mode " << c.mode;
    EXPECT_EQ(run.out, c.console) << "console text of mode " << c.mode;
    EXPECT_EQ(exit_status(run), 0) << "printf must return 0\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, PrintfPattern, testing::ValuesIn(print_cases),
                         [](const auto &info) {
                             // A name of digits alone would read as a row number.
                             std::string mode = info.param.mode;
                             return std::isdigit(static_cast<unsigned char>(mode[0])) ? "mode_" + mode : mode;
                         });

// Each line's print carries the line with its newline.
TEST(PrintfPattern, EachLineEndsItsOwnPrint) {
    MachineRun run = run_fixture({"rtprint", "twolines"}, {}, true);
    auto calls = traced_calls(run, "print");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args[1], R"("a\n")");
    EXPECT_EQ(calls[1].args[1], R"("b\n")");
}

}  // namespace
}  // namespace d7e::test
