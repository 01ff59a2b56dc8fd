// The trace tells more than the calls: the status a wait stored, each
// fault with its cause, address and eip and what became of it, the
// program an exec starts; one line per event, as the calls are.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::test {
namespace {

std::vector<std::string> matching(const std::vector<std::string> &lines, const std::string &pattern) {
    std::vector<std::string> found;
    std::regex re(pattern);
    for (const auto &line : lines)
        if (std::regex_match(line, re)) found.push_back(line);
    return found;
}

TEST(TraceEvents, AFaultShowsItsCauseAddressEipAndOutcome) {
    RunOptions traced;
    traced.trace = true;
    auto r = run_machine({"run", "--store", store_path(), "strayref"}, traced);
    auto lines = r.trace_lines();
    // The runtime's handler sees the fault first, then gives it back.
    EXPECT_EQ(matching(lines, R"(\d+ tick \d+ tid 1 fault\(page fault at 0x31337000 \(write, not present\), )"
                              R"(eip 0x1000040: mov dword ptr \[0x31337000\], 0x2badd00d\) = handler 0x[0-9a-f]+)")
                  .size(),
              1u)
        << r.trace;
    EXPECT_EQ(matching(lines, R"(\d+ tick \d+ tid 1 fault\(page fault at 0x31337000 \(write, not present\), )"
                              R"(eip 0x1000040: .*\) = killed)")
                  .size(),
              1u)
        << r.trace;
}

TEST(TraceEvents, AWaitShowsTheStatusItStoredBeforeItsResult) {
    RunOptions traced;
    traced.trace = true;
    auto r = run_machine({"run", "--store", store_path(), "suiterun"}, traced);
    auto lines = r.trace_lines();
    std::regex stored(R"(\d+ tick \d+ tid (\d+) wait-status\((0x[0-9a-f]+)\) = (-?\d+))");
    int seen = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, stored)) continue;
        ++seen;
        std::regex result("\\d+ tick \\d+ tid " + m[1].str() + " wait\\(" + m[2].str() + "\\) = \\d+");
        EXPECT_TRUE(std::regex_match(lines[i + 1], result)) << lines[i] << "\n" << lines[i + 1];
    }
    EXPECT_GT(seen, 5) << r.trace;
    EXPECT_EQ(matching(lines, R"(\d+ tick \d+ tid \d+ exec\("runplain", \["runplain"\]\) = \(no return\))").size(), 1u)
        << "the program an exec starts is named";
}

}  // namespace
}  // namespace d7e::test
