// Programs built from the SDK directory alone (headers, libraries, linker
// script and the d7e-c++ and d7e-cc wrappers) run in the machine, carry
// debug information unless told otherwise, and find NULL in C and C++.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "case_name.h"
#include "scratch_dir.h"
#include "sdk_build.h"
#include "runtime_support.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

// The program passes its argument through the heap before printing it, so one run exercises
// malloc, the report library and printf together. It reads argv[1] unchecked and therefore has to
// be started with an argument. The status 3 on success differs from the 1 of a failed malloc.
constexpr const char *kProgram = R"(#include <malloc.h>
#include <report.h>
#include <stdio.h>
#include <string.h>

const char *report_label = "sdkhello:";

int main(int argc, char **argv) {
    report_begin(COMPLETE);
    char *copy = (char *)malloc(32);
    if (copy == 0) return 1;
    memcpy(copy, argv[1], strlen(argv[1]) + 1);
    printf("hello from the sdk, %s %d\n", copy, argc);
    free(copy);
    report_finish(SUCCESS);
    return 3;
}
)";

// Writes source as dir/file_name and builds dir/store/program with the
// wrapper and the extra flags; returns the compiler's complaints, empty
// when it built.
std::string build(const ScratchDir &dir, const char *wrapper, const std::string &file_name,
                  const std::string &source, const std::string &program, const std::string &flags) {
    // An existing directory is no error here. Only the built program goes into store, which is the
    // directory later given to the machine; the source stays beside it.
    fs::create_directories(dir.path / "store");
    // The stream is a temporary, closed at the end of this statement, so the source is completely
    // written before the compiler reads it.
    std::ofstream(dir.path / file_name) << source;
    return sdk_build(D7E_SDK_PATH, wrapper, dir.path / file_name, dir.path / "store" / program,
                     flags);
}

TEST(Sdk, ProgramBuiltFromTheSdkAloneRuns) {
    ScratchDir dir;
    // A failed build leaves nothing to run, so the test stops here, and the comparison with ""
    // prints the compiler's complaints.
    ASSERT_EQ(build(dir, "d7e-c++", "hello.cpp", kProgram, "sdkhello", "-lmalloc -ltestreport"), "");

    MachineRun run = run_machine({"run", "--store", (dir.path / "store").string(), "--timeout", "60",
                                  "--max-ticks", "100000", "sdkhello", "world"});
    // argc is 2: the program's name and "world".
    EXPECT_EQ(run.out, "hello from the sdk, world 2\n");
    // The parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"(^_^)_sdkhello: START__TYPE_COMPLETE",
                                                         "(^_^)_sdkhello: END__SUCCESS"}));
    EXPECT_EQ(exit_status(run), 3) << run.err;
}

// NULL is the null pointer constant of the language compiling, whichever
// of the headers that offer it comes first.
struct NullCase {
    const char *wrapper;
    const char *extension;
    // The headers are included in this order, which is what the cases vary.
    std::vector<const char *> headers;
};

void PrintTo(const NullCase &c, std::ostream *os) {
    *os << c.wrapper << " with";
    for (const char *h : c.headers) *os << " " << h;
}

// stddef.h and stdlib.h appear in both orders for each language, because whichever comes first can
// decide how NULL is defined for the rest of the file.
const NullCase null_cases[] = {
    {"d7e-c++", "cpp", {"stdlib.h"}},
    {"d7e-c++", "cpp", {"stdio.h"}},
    {"d7e-c++", "cpp", {"string.h"}},
    {"d7e-c++", "cpp", {"assert.h"}},
    {"d7e-c++", "cpp", {"stdlib.h", "stddef.h"}},
    {"d7e-c++", "cpp", {"stddef.h", "stdlib.h"}},
    {"d7e-c++", "cpp", {"stdio.h", "string.h", "stdlib.h"}},
    {"d7e-cc", "c", {"stdlib.h"}},
    {"d7e-cc", "c", {"stdio.h"}},
    {"d7e-cc", "c", {"string.h"}},
    {"d7e-cc", "c", {"stddef.h", "stdlib.h"}},
    {"d7e-cc", "c", {"stdlib.h", "stddef.h"}},
};

class NullPointer : public testing::TestWithParam<NullCase> {};

// The build is half of the test: in C++ the line with char *p is rejected if NULL is a void
// pointer. The run is the other half, where both pointers must compare equal to 0 and argv must
// end in a null pointer. The program then returns 5, and otherwise 1.
TEST_P(NullPointer, CompilesAsAPointerAndIsNull) {
    const NullCase &c = GetParam();
    std::string source;
    for (const char *h : c.headers) source += std::string("#include <") + h + ">\n";
    source += "int main(int argc, char **argv) {\n"
              "    char *p = NULL;\n"
              "    const void *q = NULL;\n"
              "    return p == 0 && q == 0 && argv[argc] == NULL ? 5 : 1;\n"
              "}\n";
    ScratchDir dir;
    // With -Werror a mere warning about the use of NULL also fails the build.
    ASSERT_EQ(build(dir, c.wrapper, std::string("null.") + c.extension, source, "nullcheck",
                    "-Werror"),
              "")
        << source;
    MachineRun run = run_machine({"run", "--store", (dir.path / "store").string(), "--timeout",
                                  "60", "--max-ticks", "100000", "nullcheck"});
    EXPECT_EQ(exit_status(run), 5) << run.err;
}

// The extension is part of the name because C and C++ share header lists: {"stdlib.h"} occurs for
// both, and GoogleTest refuses two cases of the same name.
std::string name_of(const NullCase &c) {
    std::string text = c.extension;
    for (const char *h : c.headers) text += std::string(" ") + h;
    return case_name(text);
}

INSTANTIATE_TEST_SUITE_P(IncludeOrders, NullPointer, testing::ValuesIn(null_cases),
                         [](const auto &info) { return name_of(info.param); });

// Programs carry debug information unless the user's flags say otherwise;
// the user's flags come after the defaults and win. (The SDK's libraries
// keep theirs either way.)
struct DebugCase {
    const char *wrapper;
    const char *extension;
    const char *flags;
    bool described;   // the program's own function has a debug entry
};

void PrintTo(const DebugCase &c, std::ostream *os) {
    *os << c.wrapper << " '" << c.flags << "' " << (c.described ? "describes" : "does not describe") << " twice()";
}

// The "-O1" row gives flags without mentioning debug information, so it shows that the default
// survives other flags. The "-g0" rows show that a later flag overrides it.
const DebugCase debug_cases[] = {
    {"d7e-c++", "cpp", "", true},
    {"d7e-c++", "cpp", "-O0 -g", true},
    {"d7e-c++", "cpp", "-O1", true},
    {"d7e-c++", "cpp", "-g0", false},
    {"d7e-cc", "c", "", true},
    {"d7e-cc", "c", "-g0", false},
};

class DebugInformation : public testing::TestWithParam<DebugCase> {};

// The test looks for twice by name, since the libraries' own entries would make a search for just
// any debug information succeed even with -g0. The function is not static, so it keeps external
// linkage when -O1 is free to inline the call.
TEST_P(DebugInformation, IsThereByDefaultAndGoneWithGZero) {
    const DebugCase &c = GetParam();
    const char *source = "#include <stdio.h>\n"
                         "int twice(int x) { return x * 2; }\n"
                         "int main(void) { printf(\"%d\\n\", twice(21)); return 0; }\n";
    ScratchDir dir;
    ASSERT_EQ(build(dir, c.wrapper, std::string("debug.") + c.extension, source, "debugcheck",
                    c.flags),
              "");
    std::string entries =
        tool_output("readelf --debug-dump=info " + (dir.path / "store" / "debugcheck").string());
    // The newline after the name keeps a longer name that begins with "twice" from matching.
    bool described = std::regex_search(entries, std::regex("DW_AT_name +:.*: twice\n"));
    EXPECT_EQ(described, c.described);
    MachineRun run = run_machine({"run", "--store", (dir.path / "store").string(), "--timeout",
                                  "60", "--max-ticks", "100000", "debugcheck"});
    // The program runs in each case, so the flags may change what is described but not the result,
    // 21 doubled.
    EXPECT_EQ(run.out, "42\n") << run.err;
}

// The extension keeps the C and C++ rows with equal flags apart in the test names.
INSTANTIATE_TEST_SUITE_P(Flags, DebugInformation, testing::ValuesIn(debug_cases),
                         [](const auto &info) {
                             return case_name(std::string(info.param.extension) + " " +
                                              info.param.flags);
                         });

}  // namespace
}  // namespace d7e::test
