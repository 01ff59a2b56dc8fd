// A program built from the SDK directory alone (headers, libraries,
// linker script and the d7e-c++ wrapper) runs in the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime_support.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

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

struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "d7e-sdk-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

TEST(Sdk, ProgramBuiltFromTheSdkAloneRuns) {
    ScratchDir dir;
    fs::create_directory(dir.path / "store");
    std::ofstream(dir.path / "hello.cpp") << kProgram;
    std::string command = std::string(D7E_SDK_PATH) + "/bin/d7e-c++ -o " +
                          (dir.path / "store" / "sdkhello").string() + " " + (dir.path / "hello.cpp").string() +
                          " -lmalloc -ltestreport 2>" + (dir.path / "errors").string();
    int built = std::system(command.c_str());
    std::ifstream errors(dir.path / "errors");
    std::string error_text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    ASSERT_EQ(built, 0) << command << "\n" << error_text;

    MachineRun run = run_machine({"run", "--store", (dir.path / "store").string(), "--timeout", "60",
                                  "--max-ticks", "100000", "sdkhello", "world"});
    EXPECT_EQ(run.out, "hello from the sdk, world 2\n");
    EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"(^_^)_sdkhello: START__TYPE_COMPLETE",
                                                         "(^_^)_sdkhello: END__SUCCESS"}));
    EXPECT_EQ(exit_status(run), 3) << run.err;
}

}  // namespace
}  // namespace d7e::test
