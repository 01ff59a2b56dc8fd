// Automatic stack growth in the machine: which grants a fault below the
// stack gets, the 16 MiB limit, faults that are handed back to the kernel
// (and the line logged for the wild-pointer cases), and a stack bottom
// that is not page-aligned stopping the program before main.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>

#include "runtime_support.h"

namespace d7e::test {
namespace {

// The expected addresses below are derived from the bounds each run logs, not from a fixed stack
// location. Grants are made in whole pages and the limit is 4096 of them.
constexpr uint32_t kPage = 4096;
constexpr uint32_t kLimit = 0x1000000;

struct StackBounds {
    uint32_t low = 0, high = 0;
};

// rtstack's first log line: "stack <low>-<high>".
StackBounds bounds_of(const MachineRun &run) {
    // Only lowercase hex matches, and the bounds are expected to be the whole line.
    static const std::regex shape(R"(^stack 0x([0-9a-f]+)-0x([0-9a-f]+)$)");
    // Both bounds stay zero when no line matches, which callers use to detect a missing stack
    // line; if several match, the last one wins.
    StackBounds b;
    for (const std::string &line : run.log_lines()) {
        std::smatch m;
        if (std::regex_match(line, m, shape)) {
            b.low = uint32_t(std::stoul(m[1], nullptr, 16));
            b.high = uint32_t(std::stoul(m[2], nullptr, 16));
        }
    }
    return b;
}

std::string hex(uint32_t v) {
    char text[16];
    // No zero padding, so zero prints as "0x0". The longest result, "0xffffffff", takes 11 bytes
    // with its terminator.
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

struct Grant {
    uint32_t base, length;
    bool operator==(const Grant &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Grant &g) {
    return out << "grant_frames(" << hex(g.base) << ", " << g.length << ")";
}

// Keeps the order of the trace, which the comparisons rely on. The base is parsed as hex and the
// length as decimal, and every traced grant_frames call counts, whatever it was made for.
std::vector<Grant> grants_of(const MachineRun &run) {
    std::vector<Grant> grants;
    for (const TracedCall &call : traced_calls(run, "grant_frames"))
        grants.push_back({uint32_t(std::stoul(call.args.at(0), nullptr, 16)),
                          uint32_t(std::stoul(call.args.at(1)))});
    return grants;
}

// The shift drops any part of a MiB: a gap of 16 MiB plus one page still reads "16mb".
std::string too_far_line(uint32_t size, uint32_t address) {
    return "Trying to access memory too far from top of the stack (size: " + std::to_string(size >> 20) +
           "mb). Do you have a wild pointer? (" + hex(address) + ")";
}

std::string cannot_expand_line(uint32_t size, uint32_t address) {
    return "Couldn't expand stack (size: " + std::to_string(size >> 20) + "mb). Do you have a wild pointer? (" +
           hex(address) + ")";
}

// Served growths: the program goes on and the grants are exactly these.
struct GrowthCase {
    // A function, because the expected grants depend on a stack bottom known only after the run.
    const char *mode;
    std::vector<Grant> (*grants)(uint32_t low);
};

void PrintTo(const GrowthCase &c, std::ostream *os) { *os << "rtstack " << c.mode; }

const GrowthCase growth_cases[] = {
    {"onebelow", [](uint32_t low) { return std::vector<Grant>{{low - kPage, kPage}}; }},
    {"deep64k", [](uint32_t low) { return std::vector<Grant>{{low - 16 * kPage, 16 * kPage}}; }},
    {"again", [](uint32_t low) {
         // The second growth starts from the bottom the first one left. With low at 0x50000 the
         // grants are 0x4f000 for 0x1000 bytes, then 0x3f000 for 0x10000, which ends exactly at
         // 0x4f000.
         return std::vector<Grant>{{low - kPage, kPage}, {low - 17 * kPage, 16 * kPage}};
     }},
    {"limit", [](uint32_t low) { return std::vector<Grant>{{low - kLimit, kLimit}}; }},
};

class ServedGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(ServedGrowth, OneGrantForTheWholeGap) {
    const GrowthCase &c = GetParam();
    MachineRun run = run_fixture({"rtstack", c.mode}, {}, true);
    StackBounds b = bounds_of(run);
    // Stop here without a bottom: low - kPage would wrap to 0xfffff000 and the comparisons below
    // would mean nothing.
    ASSERT_NE(b.low, 0u) << "no stack line\n" << run.log;
    EXPECT_EQ(b.low % kPage, 0u);
    EXPECT_EQ(grants_of(run), c.grants(b.low));
    auto lines = log_lines_without(run, "stack ");
    ASSERT_EQ(lines.size(), 1u) << run.log;
    EXPECT_EQ(lines[0].rfind("ok ", 0), 0u) << lines[0];
    EXPECT_EQ(exit_status(run), 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, ServedGrowth, testing::ValuesIn(growth_cases),
                         [](const auto &info) { return std::string(info.param.mode); });

TEST(ServedGrowth, DescentPageByPageIsServedEachTime) {
    MachineRun run = run_fixture({"rtstack", "recurse"}, {}, true);
    StackBounds b = bounds_of(run);
    auto grants = grants_of(run);
    // Walks down with the grants: each must end where the previous one began, so a gap, an overlap
    // or a wrong order fails at the grant that caused it.
    uint32_t bottom = b.low;
    for (const Grant &g : grants) {
        EXPECT_EQ(g.length, kPage) << g << ": frames of 1 KiB fault one page at a time";
        EXPECT_EQ(g.base + g.length, bottom) << g << " does not end at the stack's bottom";
        bottom = g.base;
    }
    // Measured from the top, so the pages the stack started with count too. This also fails when
    // there were no grants and the starting stack is smaller, a case the loop passes without
    // checking anything.
    EXPECT_GE(b.high - bottom, 512u * 1024) << "the stack must have grown to hold 512 KiB of frames";
    EXPECT_EQ(log_lines_without(run, "stack "), std::vector<std::string>{"ok 512 KiB of frames"});
    EXPECT_EQ(exit_status(run), 0) << run.err;
}

// Faults the handler gives back: the kernel ends the program with -2
// after the line (if any) the handler logs.
struct RefusedCase {
    const char *mode;
    std::vector<std::string> machine_options;
    // Takes both bounds because the case above the stack is computed from the high one.
    std::vector<std::string> (*log)(const StackBounds &b);
};

void PrintTo(const RefusedCase &c, std::ostream *os) {
    *os << "rtstack " << c.mode;
    if (!c.machine_options.empty()) *os << " on a machine with";
    for (const std::string &option : c.machine_options) *os << " " << option;
}

const RefusedCase refused_cases[] = {
    {"toofar", {}, [](const StackBounds &b) {
         // One page past the largest gap that is still served.
         return std::vector<std::string>{too_far_line(kLimit + kPage, b.low - kLimit - kPage)};
     }},
    {"wild", {}, [](const StackBounds &b) {
         // The gap is measured to the start of the faulting page, 0x40000000, while the message
         // shows the exact address. With low at 0xbffff000 the size would read 2047mb.
         return std::vector<std::string>{too_far_line(b.low - 0x40000000, 0x40000123)};
     }},
    {"above", {}, [](const StackBounds &b) {
         // The page lies above low, so the unsigned difference wraps to a huge size. With low at
         // 0xbfffb000 and high at 0xbffff000 it is 0xffffc000, printed as 4095mb.
         return std::vector<std::string>{too_far_line(b.low - (b.high & ~(kPage - 1)), b.high + 0x10)};
     }},
    {"readonly", {}, [](const StackBounds &) { return std::vector<std::string>{}; }},
    {"divide", {}, [](const StackBounds &) { return std::vector<std::string>{}; }},
    {"limit", {"--memory", "8"}, [](const StackBounds &b) {
         // The same gap is served in growth_cases; here it passes the distance check and fails
         // only at the grant.
         return std::vector<std::string>{cannot_expand_line(kLimit, b.low - kLimit)};
     }},
    {"zerogap", {}, [](const StackBounds &b) {
         return std::vector<std::string>{"ok removed", cannot_expand_line(0, b.low - 16 * kPage + 100)};
     }},
};

class RefusedFault : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFault, HandedBackToTheKernel) {
    const RefusedCase &c = GetParam();
    MachineRun run = run_fixture({"rtstack", c.mode}, c.machine_options, true);
    StackBounds b = bounds_of(run);
    ASSERT_NE(b.low, 0u) << "no stack line\n" << run.log;
    // The expected messages contain "stack " themselves, so the filter must look only at the start
    // of a line.
    EXPECT_EQ(log_lines_without(run, "stack "), c.log(b));
    EXPECT_EQ(exit_status(run), -2) << run.err;
    // The handler's last act is to uninstall itself while resuming.
    auto swexns = traced_calls(run, "swexn");
    // Calling back() on an empty vector is undefined, so this has to stop the test.
    ASSERT_FALSE(swexns.empty());
    // Joining the two arguments checks both at once: "0x0" and "0x0".
    EXPECT_EQ(swexns.back().args.at(0) + swexns.back().args.at(1), "0x00x0") << "swexn(null, null, ...)";
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedFault, testing::ValuesIn(refused_cases), [](const auto &info) {
    return std::string(info.param.mode) + (info.param.machine_options.empty() ? "" : "_little_memory");
});

// The line of an assertion, found in the source as built.
int assertion_line(const std::string &statement) {
    std::ifstream source(std::string(D7E_RUNTIME_SOURCE_DIR) + "/runtime/src/autostack.cpp");
    std::string line;
    for (int n = 1; std::getline(source, line); ++n)
        if (line.find(statement) != std::string::npos) return n;
    return -1;
}

std::string assertion_message(int line, const std::string &expression) {
    return "user/libautostack/autostack:" + std::to_string(line) + ": failed assertion `" + expression + "'";
}

TEST(StartUp, UnalignedStackBottomPanicsBeforeMain) {
    MachineRun run = run_fixture({"rtunaligned", "main"}, {}, true);
    int line = assertion_line("assert(PAGE_ALIGNED(stack_low));");
    ASSERT_GT(line, 0);
    // The source is searched for the macro as written, but the message holds its expansion, so a
    // change to the macro's text, even its spacing, must be repeated here.
    std::string message = assertion_message(line, "((uint32_t)(stack_low) == ((uint32_t)(stack_low) & "
                                                  "((uint32_t) ~((uint32_t) (0x0001000-1)))))");
    // The log is compared unfiltered, so a stack line would fail the test as well.
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{message}) << "main must not run";
    EXPECT_EQ(run.out, message + "\n");
    EXPECT_EQ(exit_status(run), -4) << run.err;
    EXPECT_TRUE(traced_calls(run, "swexn").empty()) << "no handler is installed";
}

struct NullArgumentCase {
    const char *mode;
    const char *statement;
    const char *expression;
};

void PrintTo(const NullArgumentCase &c, std::ostream *os) {
    *os << "rtstack " << c.mode << " fails `" << c.expression << "'";
}

const NullArgumentCase null_argument_cases[] = {
    {"nullureg", "assert(ureg != ((void *)0));", "ureg != ((void *)0)"},
    {"nullarg", "assert(exceptionStackHigh != ((void *)0));", "exceptionStackHigh != ((void *)0)"},
};

class HandlerAssertion : public testing::TestWithParam<NullArgumentCase> {};

TEST_P(HandlerAssertion, NullArgumentPanicsWithTheExpression) {
    const NullArgumentCase &c = GetParam();
    // These runs do log a stack line first, hence the filter below, and the console is only
    // searched for the message, not compared whole.
    MachineRun run = run_fixture({"rtstack", c.mode});
    int line = assertion_line(c.statement);
    ASSERT_GT(line, 0);
    std::string message = assertion_message(line, c.expression);
    EXPECT_EQ(log_lines_without(run, "stack "), std::vector<std::string>{message});
    EXPECT_NE(run.out.find(message + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(exit_status(run), -4) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, HandlerAssertion, testing::ValuesIn(null_argument_cases),
                         [](const auto &info) { return std::string(info.param.mode); });

}  // namespace
}  // namespace d7e::test
