// C++ with the SDK: global objects constructed before main and destroyed
// after it, new and delete on the heap allocator, gcc's freestanding
// headers, and the SDK's words for what it leaves out.
#include <gtest/gtest.h>

#include <fstream>

#include "case_name.h"
#include "runtime_support.h"
#include "sdk_program.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

// The two tests that run a program share this source; the rule cases further down write their own.
const fs::path program_source = source_path() / "tests/sdk/guest/cxx_check.cpp";

TEST(SdkCxx, GlobalObjectsNewDeleteAndHeadersWork) {
    SdkProgram program;
    // With -Werror a single warning, even one from an SDK header, fails the build and ends the
    // test before anything runs.
    ASSERT_TRUE(program.build("d7e-c++", "cxx_check", {program_source}, "-Wall -Werror"))
        << program.complaints;
    MachineRun run = program.run("cxx_check");
    // The whole text is compared, so order counts: globals are constructed in declaration order,
    // main prints, then the destructors run in reverse. "area 49" is 7 * 7 and "aligned 0" is an
    // address modulo 64.
    EXPECT_EQ(run.out,
              "construct first\n"
              "construct second\n"
              "main sees 1 1\n"
              "area 49\n"
              "nothrow 11\n"
              "aligned 0\n"
              "sorted 1 2 4 5 6 9\n"
              "minmax 1 8 pair 2 1\n"
              "cmath 1.41421 1.5 cstring 4 cctype 1\n"
              "destroy second\n"
              "destroy first\n");
    EXPECT_EQ(exit_status(run), 0) << run.err;
}

TEST(SdkCxx, NewThatFindsTheHeapFullEndsTheProgramWithAMessage) {
    SdkProgram program;
    ASSERT_TRUE(program.build("d7e-c++", "cxx_check", {program_source})) << program.complaints;
    MachineRun run = program.run("cxx_check", {"exhaust"});
    // 2147479552 is 0x7ffff000, the size of both requests. The nothrow form gives null and the
    // program goes on; the plain form ends it, so no "new gave" line and no destroy line may
    // follow.
    EXPECT_EQ(run.out,
              "construct first\n"
              "construct second\n"
              "nothrow new gave null\n"
              "new: out of memory (2147479552 bytes asked for)\n")
        << "no destructors run after a failed new";
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{"new: out of memory (2147479552 bytes asked for)"});
    EXPECT_EQ(exit_status(run), -4) << run.err;
}

// What the SDK leaves out, in its own words rather than gcc's advice to
// turn the feature on.
struct RuleCase {
    const char *name;
    const char *source;
    const char *message;
};

void PrintTo(const RuleCase &c, std::ostream *os) { *os << c.name; }

const RuleCase rule_cases[] = {
    {"throw", "int f(int x) { if (x) throw 1; return 0; }\nint main() { return f(0); }\n",
     "error: programs for this system are built without exceptions: throw, try and catch are "
     "not available"},
    {"try", "int main() { try { return 0; } catch (...) { return 1; } }\n",
     "error: programs for this system are built without exceptions"},
    {"typeid",
     "#include <typeinfo>\nstruct A { virtual ~A() {} };\n"
     "int main() { A a; return typeid(a).name()[0]; }\n",
     "error: programs for this system are built without run-time type information: typeid is "
     "not available"},
};

class SdkRule : public testing::TestWithParam<RuleCase> {};

TEST_P(SdkRule, ErrorNamesTheRule) {
    const RuleCase &c = GetParam();
    SdkProgram program;
    fs::path source = program.dir.path / "rule.cpp";
    // The temporary stream dies at the end of this statement, which flushes and closes the file
    // before the compiler opens it.
    std::ofstream(source) << c.source;
    ASSERT_FALSE(program.build("d7e-c++", "rule", {source}));
    // A substring search, so a case may give only the start of the sentence, as "try" does.
    EXPECT_NE(program.complaints.find(c.message), std::string::npos) << program.complaints;
    // gcc's own errors name these options, so finding either one means its wording reached the
    // user. Both are checked for each rule.
    EXPECT_EQ(program.complaints.find("-fexceptions"), std::string::npos) << program.complaints;
    EXPECT_EQ(program.complaints.find("-fno-rtti"), std::string::npos) << program.complaints;
}

INSTANTIATE_TEST_SUITE_P(Rules, SdkRule, testing::ValuesIn(rule_cases),
                         [](const auto &info) { return case_name(info.param.name); });

}  // namespace
}  // namespace d7e::test
