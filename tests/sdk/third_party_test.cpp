// C programs nobody here wrote: self-checking test programs of another C
// library (picolibc, from Debian's source archive, fetched by ./d7e),
// built unchanged with d7e-cc and the small board-support files beside
// this test (its header forced into every source), each checking its own
// results in the machine: exit status 0, and the libc-testsuite ones say
// so.
#include <gtest/gtest.h>

#include "case_name.h"
#include "runtime_support.h"
#include "sdk_program.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

struct ThirdPartyCase {
    const char *source;   // under picolibc's tree
    const char *flags;
    const char *says;     // a line it prints on success, or nothing
};

void PrintTo(const ThirdPartyCase &c, std::ostream *os) { *os << c.source; }

const ThirdPartyCase third_party_cases[] = {
    {"test/libc-testsuite/qsort.c", "-DTEST_NAME=qsort", "qsort test passed\n"},
    {"test/libc-testsuite/string.c", "-DTEST_NAME=string", "string test passed\n"},
    {"test/libc-testsuite/strtol.c", "-DTEST_NAME=strtol", "strtol test passed\n"},
    {"test/libc-testsuite/strtod.c", "-DTEST_NAME=strtod", "strtod test passed\n"},
    {"test/libc-testsuite/snprintf.c", "-DTEST_NAME=snprintf", "snprintf test passed\n"},
    {"newlib/testsuite/newlib.string/memcpy-1.c", "", ""},
    {"newlib/testsuite/newlib.string/memmove1.c", "", ""},
    {"newlib/testsuite/newlib.string/strcmp-1.c", "", ""},
    {"newlib/testsuite/newlib.string/tstring.c", "", ""},
    {"test/test-strchr.c", "", ""},
    {"test/test-strncpy.c", "", ""},
    {"test/test-memset.c", "", ""},
    {"test/setjmp.c", "", "setjmp 2 returns 1\n"},
    {"test/test-put.c", "", "fputs\nfwrite 1\n"},
};

class ThirdPartyProgram : public testing::TestWithParam<ThirdPartyCase> {};

TEST_P(ThirdPartyProgram, BuildsAndChecksItself) {
    const ThirdPartyCase &c = GetParam();
    fs::path source = fs::path(D7E_PICOLIBC_SOURCE) / c.source;
    ASSERT_TRUE(fs::exists(source)) << source << " (./d7e fetches picolibc's source)";
    fs::path board = source_path() / "tests/sdk/guest";
    SdkProgram program;
    ASSERT_TRUE(program.build("d7e-cc", "selfcheck", {source, board / "picolibc_board.c"},
                              "-include " + (board / "picolibc_board.h").string() + " " + c.flags))
        << program.complaints;
    MachineRun run = program.run("selfcheck");
    EXPECT_EQ(exit_status(run), 0) << run.out << run.err;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Picolibc, ThirdPartyProgram, testing::ValuesIn(third_party_cases),
                         [](const auto &info) { return case_name(info.param.source); });

}  // namespace
}  // namespace d7e::test
