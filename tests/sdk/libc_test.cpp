// The SDK's C library seen from a C program: the functions and headers a
// freestanding C programmer expects, and headers of what the system
// cannot offer that stop the compiler with the reason.
#include <gtest/gtest.h>

#include <fstream>

#include "case_name.h"
#include "runtime_support.h"
#include "sdk_program.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

fs::path guest(const char *name) { return source_path() / "tests/sdk/guest" / name; }

// The line of file that holds text, counted from 1.
int line_of(const fs::path &file, const std::string &text) {
    std::ifstream in(file);
    std::string line;
    // The first match wins, so the text must not occur earlier in the file, not even in a comment.
    for (int number = 1; std::getline(in, line); number++)
        if (line.find(text) != std::string::npos) return number;
    // Zero cannot be mistaken for a line number; it means the text was not found or the file could
    // not be read.
    return 0;
}

TEST(SdkLibc, CProgramGetsTheFunctionsItExpects) {
    SdkProgram program;
    ASSERT_TRUE(program.build("d7e-cc", "libc_check", {guest("libc_check.c")}, "-Werror"))
        << program.complaints;
    MachineRun run = program.run("libc_check");
    // The whole output is compared, so order counts too. atexit handlers run in reverse order of
    // registration, which puts the second one first. snprintf reports the full length, 12,
    // although only the seven characters of "truncat" were kept.
    EXPECT_EQ(run.out,
              "limits -2147483648 4294967295 -9223372036854775808 8\n"
              "strtoul 4294967295: Result not representable\n"
              "strtol -31 rest zz\n"
              "strtod -0.00125 rest xyz, atof 0.25\n"
              "sdk libc [needle] 1\n"
              "sorted -3 0 2 5 9, 2 at 2\n"
              "abs 5 labs 6 div -3 rem -1\n"
              "to stderr\n"
              "fprintf wrote 10\n"
              "fputs to stdout\n"
              "!\n"
              "int64 -1234567890123 hex beef\n"
              "printf 1.414214 1.235e+04 1e-05 BEEF -7 4464 8 99.56%\n"
              "0.10000000000000001 -inf 0x1.8p+0\n"
              "snprintf [truncat] 12, printf returned 34\n"
              "longjmp came back 3 times\n"
              "atexit: registered second, runs first\n"
              "atexit: registered first, runs last\n");
    EXPECT_EQ(exit_status(run), 3) << run.err;
}

TEST(SdkLibc, FailedAssertionNamesItsPlaceAndAborts) {
    SdkProgram program;
    ASSERT_TRUE(program.build("d7e-cc", "libc_check", {guest("libc_check.c")})) << program.complaints;
    // The program's name already counts as one argument, so "extra" makes argc 2 and assert(argc
    // == 1) fails.
    MachineRun run = program.run("libc_check", {"extra"});
    // The line is looked up instead of written here, so editing libc_check.c does not break the
    // expected message.
    int line = line_of(guest("libc_check.c"), "assert(argc == 1);");
    // The path must match the one handed to the compiler, since assert reports __FILE__ as it was
    // given.
    EXPECT_EQ(run.out, guest("libc_check.c").string() + ":" + std::to_string(line) +
                           ": main: assertion `argc == 1' failed\n"
                           "abort: the program called abort()\n");
    EXPECT_EQ(exit_status(run), -6) << run.err;
}

TEST(SdkLibc, NdebugTurnsAssertionsOff) {
    SdkProgram program;
    ASSERT_TRUE(program.build("d7e-cc", "libc_check", {guest("libc_check.c")}, "-DNDEBUG"))
        << program.complaints;
    // The argument that aborts the program in the test above is harmless here: NDEBUG makes assert
    // expand to nothing, so the program reaches its usual exit status, 3.
    EXPECT_EQ(exit_status(program.run("libc_check", {"extra"})), 3);
}

// Every header of the list compiles on its own, in C and in C++, with
// every warning an error.
struct HeaderCase {
    const char *wrapper;
    const char *header;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter in its messages.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.wrapper << " <" << c.header << ">"; }

// Pairs each wrapper with each header: 2 wrappers times 16 headers give 32 cases.
std::vector<HeaderCase> header_cases() {
    const char *headers[] = {"limits.h", "stdint.h", "inttypes.h", "stddef.h", "stdbool.h",
                             "stdarg.h", "errno.h",  "setjmp.h",   "math.h",   "float.h",
                             "string.h", "stdlib.h", "ctype.h",    "assert.h", "stdio.h",
                             "fenv.h"};
    std::vector<HeaderCase> cases;
    for (const char *wrapper : {"d7e-cc", "d7e-c++"})
        for (const char *header : headers) cases.push_back({wrapper, header});
    return cases;
}

class AvailableHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(AvailableHeader, CompilesWithoutAWarning) {
    const HeaderCase &c = GetParam();
    SdkProgram program;
    // The std::string makes this compare characters; two const char pointers would compare
    // addresses.
    bool cxx = std::string(c.wrapper) == "d7e-c++";
    fs::path source = program.dir.path / (cxx ? "use.cpp" : "use.c");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // compiler reads it.
    std::ofstream(source) << "#include <" << c.header << ">\nint main(void) { return 0; }\n";
    EXPECT_TRUE(program.build(c.wrapper, "use", {source}, "-Wall -Wextra -Werror")) << program.complaints;
}

INSTANTIATE_TEST_SUITE_P(Headers, AvailableHeader, testing::ValuesIn(header_cases()),
                         [](const auto &info) {
                             // The wrapper is part of the name because each header occurs twice,
                             // and test names within a suite must be unique.
                             return case_name(std::string(info.param.wrapper) + " " + info.param.header);
                         });

// What the system cannot offer: the compiler stops at the header with the
// reason, never "No such file or directory".
struct MissingCase {
    const char *header;
    const char *reason;   // part of the message
};

void PrintTo(const MissingCase &c, std::ostream *os) { *os << "<" << c.header << ">"; }

const MissingCase missing_cases[] = {
    {"time.h", "there is no clock a program can read"},
    {"signal.h", "the kernel has no signals"},
    {"locale.h", "there are no locales"},
    {"unistd.h", "there are no files or POSIX processes"},
    {"sys/stat.h", "there are no files to open"},
    {"pthread.h", "there are no POSIX threads"},
    {"wchar.h", "there are no wide characters"},
};

class UnavailableHeader : public testing::TestWithParam<MissingCase> {};

TEST_P(UnavailableHeader, SaysWhyAtCompileTime) {
    const MissingCase &c = GetParam();
    SdkProgram program;
    fs::path source = program.dir.path / "use.c";
    std::ofstream(source) << "#include <" << c.header << ">\nint main(void) { return 0; }\n";
    // This must stop the test when the build succeeds, because the checks below read the
    // complaints of a failed one.
    ASSERT_FALSE(program.build("d7e-cc", "use", {source}));
    // For time.h the complaints must contain: error: #error "<time.h> is not available on this
    // system: there is no clock a program can read. The closing quote is left out of the search,
    // so the message may go on after the reason.
    EXPECT_NE(program.complaints.find(std::string("error: #error \"<") + c.header +
                                      "> is not available on this system: " + c.reason),
              std::string::npos)
        << program.complaints;
    // Checked separately because the expected message could appear and the compiler still complain
    // about another header it cannot find.
    EXPECT_EQ(program.complaints.find("No such file"), std::string::npos) << program.complaints;
}

INSTANTIATE_TEST_SUITE_P(Headers, UnavailableHeader, testing::ValuesIn(missing_cases),
                         [](const auto &info) { return case_name(info.param.header); });

}  // namespace
}  // namespace d7e::test
