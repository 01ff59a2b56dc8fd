// The SDK's CMake toolchain file: a small project of C and C++ sources
// configures and builds with it alone and runs in the machine.
#include <gtest/gtest.h>

#include "runtime_support.h"
#include "sdk_build.h"
#include "sdk_program.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

TEST(SdkCmake, ToolchainFileBuildsAProjectIntoAStoreProgram) {
    ScratchDir dir;
    fs::path project = source_path() / "tests/sdk/project";
    fs::path build = dir.path / "build";
    ProcessRun configure = run_process({D7E_CMAKE, "-S", project.string(), "-B", build.string(),
                                        "-DCMAKE_TOOLCHAIN_FILE=" + sdk_path() + "/d7e.cmake"});
    ASSERT_EQ(configure.exit_code, 0) << configure.out << configure.err;
    ProcessRun made = run_process({D7E_CMAKE, "--build", build.string()});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    EXPECT_EQ(made.err, "") << "no warnings";

    fs::create_directories(dir.path / "store");
    fs::copy_file(build / "greeter", dir.path / "store/greeter");
    MachineRun run = run_machine({"run", "--headless", "--store", (dir.path / "store").string(),
                                  "--max-ticks", "100000", "greeter", "one", "two"});
    EXPECT_EQ(run.out, "hello from cmake, 3 arguments, hypot(3, 4) = 5; sorted 1 2 3\n");
    EXPECT_EQ(exit_status(run), 0) << run.err;
}

// The README shows this project: each of its files as a block that starts
// with a comment naming the file, then the file as it is here.
TEST(SdkCmake, TheReadmeShowsTheProjectAsItIs) {
    std::string readme = read_text_file(source_path() / "README.md");
    const std::pair<const char *, const char *> files[] = {
        {"CMakeLists.txt", "# CMakeLists.txt\n"},
        {"main.cpp", "// main.cpp\n"},
        {"greeting.c", "/* greeting.c */\n"},
    };
    for (const auto &[file, heading] : files) {
        std::string block = std::string("```\n") + heading +
                            read_text_file(source_path() / "tests/sdk/project" / file) + "```\n";
        EXPECT_NE(readme.find(block), std::string::npos) << "README shows " << file << " as\n" << block;
    }
}

}  // namespace
}  // namespace d7e::test
