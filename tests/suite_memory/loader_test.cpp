// The loader tests on the machine: data at their link addresses over three
// pages, zeroed data, and code at both ends of the code section.
#include <gtest/gtest.h>

#include "program_run.h"

namespace d7e::test::suite_memory {
namespace {

using Lines = std::vector<std::string>;

struct LoaderCase {
    const char *program;
    Lines log;
    int status;
};

void PrintTo(const LoaderCase &c, std::ostream *os) {
    *os << c.program << " ends with status " << c.status;
}

class LoaderTest : public testing::TestWithParam<LoaderCase> {};

TEST_P(LoaderTest, WritesItsLinesAndEndsWithItsStatus) {
    const LoaderCase &c = GetParam();
    auto run = run_program(c.program);
    EXPECT_EQ(run.log, c.log) << run.machine.err;
    EXPECT_EQ(run.status, c.status) << run.machine.err;
    EXPECT_EQ(run.stderr_count("verdicts: 1 pass, 0 fail"), 1) << run.machine.err;
}

INSTANTIATE_TEST_SUITE_P(
    Loader, LoaderTest,
    testing::Values(
        LoaderCase{"imageprobe",
                   {marker("imageprobe:", " START__TYPE_COMPLETE"),
                    marker("imageprobe:", " END__SUCCESS")},
                   0},
        LoaderCase{"imagerecall",
                   {marker("imagerecall:", " START__TYPE_COMPLETE"),
                    marker("imagerecall:", "first called worked"),
                    marker("imagerecall:", "second call worked"),
                    marker("imagerecall:", " END__SUCCESS")},
                   42}),
    [](const auto &info) { return std::string(info.param.program); });

}  // namespace
}  // namespace d7e::test::suite_memory
