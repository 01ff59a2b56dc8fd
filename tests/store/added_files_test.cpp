// Program files from outside the store: `run PATH` runs a file where it
// lies with the store still there for what it starts, `--add FILE` puts
// files into the store a run or a boot sees, and each refusal names the
// file and the reason before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "machine_run.h"
#include "scratch_dir.h"
#include "sdk_build.h"

namespace d7e::test {
namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0, kExitUsage = 2;

const fs::path kSource = D7E_SOURCE_DIR;
const fs::path kBinary = D7E_BINARY_DIR;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(RunAFile, TheScriptRunsAProgramFileWhereItLies) {
    // As typed in the source folder: ./d7e run ./build/hello-at-its-path
    ScratchDir dir;
    fs::path log = dir.path / "log";
    std::string relative = "./" + fs::relative(kBinary / "hello-at-its-path", kSource).string();
    std::string command = "cd '" + kSource.string() + "' && D7E_BUILD_DIR='" + kBinary.string() +
                          "' ./d7e run --headless --log '" + log.string() + "' " + relative + " 3 four";
    ProcessRun r = run_process({"/bin/sh", "-c", command});
    EXPECT_EQ(r.out, "hello\n");
    std::string logged = read_text_file(log);
    EXPECT_TRUE(has(logged, "argv[0]=hello-at-its-path")) << "the program's name is its file name\n" << logged;
    EXPECT_TRUE(has(logged, "argv[2]=four")) << "the arguments follow it\n" << logged;
    EXPECT_TRUE(has(r.err, "machine: hello-at-its-path exited with status 3")) << r.err;
    EXPECT_EQ(r.exit_code, 1) << "a non-zero status, as for a store program";
}

TEST(RunAFile, WhatTheFileStartsComesFromTheStore) {
    ScratchDir dir;
    fs::copy_file(fs::path(store_path()) / "shell", dir.path / "myshell");
    MachineRun r = run_machine({"run", "--headless", "--type", "helloline", (dir.path / "myshell").string()});
    EXPECT_TRUE(has(r.out, "Hello World!")) << "the shell from its path runs helloline from the store\n"
                                            << r.out << r.err;
    EXPECT_TRUE(has(r.err, "script finished")) << r.err;
}

TEST(RunAFile, BootSeesAddedFilesBesideTheStore) {
    ScratchDir dir;
    fs::copy_file(fs::path(fixture_store_path()) / "hello", dir.path / "greet");
    MachineRun r = run_machine({"boot", "--headless", "--add", (dir.path / "greet").string(), "--type", "greet",
                                "--type", "helloline"});
    EXPECT_TRUE(has(r.out, "hello\n")) << "the shell runs the added greet\n" << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Hello World!")) << "and the store's programs as before\n" << r.out;
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
}

TEST(RunAFile, AnAddedFileTakesThePlaceOfTheStoresProgramOfItsName) {
    ScratchDir dir;
    fs::copy_file(fs::path(fixture_store_path()) / "hello", dir.path / "helloline");
    MachineRun r = run_machine({"run", "--headless", "--add", (dir.path / "helloline").string(), "helloline"});
    EXPECT_EQ(r.out, "hello\n") << r.err;
}

struct Refusal {
    const char *what;
    std::vector<std::string> args;   // {} stands for the scratch folder
    std::string message;             // after "machine: "; {} stands for the scratch folder
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.what; }

class RefusedFile : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedFile, IsNamedWithTheReasonBeforeAnythingRuns) {
    ScratchDir dir;
    fs::copy_file(fs::path(fixture_store_path()) / "hello", dir.path / "hello");
    fs::create_directory(dir.path / "folder");
    fs::copy_file(fs::path(fixture_store_path()) / "hello", dir.path / "folder" / "hello");
    fs::copy_file(fs::path(fixture_store_path()) / "hello", dir.path / ".hidden");
    std::ofstream(dir.path / "notes") << "not a program\n";
    auto fill = [&](std::string text) {
        for (size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, dir.path.string());
        return text;
    };
    std::vector<std::string> args = {"run", "--headless"};
    for (const std::string &a : GetParam().args) args.push_back(fill(a));
    MachineRun r = run_machine(args);
    EXPECT_EQ(r.exit_code, kExitUsage) << r.err;
    EXPECT_TRUE(has(r.err, "machine: " + fill(GetParam().message))) << r.err;
    EXPECT_EQ(r.out, "") << "nothing runs";
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    testing::Values(
        Refusal{"a missing program file", {"./no-such-file"},
                "cannot start ./no-such-file: cannot be read: No such file or directory"},
        Refusal{"a folder", {"{}/folder"}, "cannot start {}/folder: not a regular file"},
        Refusal{"a path ending in a slash", {"{}/folder/"}, "cannot start {}/folder/: no file name"},
        Refusal{"a file that is no program", {"{}/folder/../notes"}, "cannot start {}/folder/../notes: shorter than an ELF header"},
        Refusal{"a hidden name", {"{}/.hidden"},
                "cannot start {}/.hidden: a program's name may not begin with '.'"},
        Refusal{"a missing added file", {"--add", "{}/nothing", "hello"},
                "cannot add {}/nothing: cannot be read: No such file or directory"},
        Refusal{"two added files of one name", {"--add", "{}/hello", "--add", "{}/folder/hello", "hello"},
                "cannot add {}/folder/hello: the added file {}/hello has the same name"},
        Refusal{"an added file of the run file's name", {"--add", "{}/hello", "{}/folder/hello"},
                "cannot add {}/folder/hello: the added file {}/hello has the same name"}),
    [](const auto &info) { return case_name(info.param.what); });

}  // namespace
}  // namespace d7e::test
