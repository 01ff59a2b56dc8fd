// Code rewritten after it has run: by the kernel writing into a writable
// image (read_file into the code, under --kernel-fault image-writable,
// whose promise is that every check of guest input stays in force) and by
// the program's own stores. What runs afterwards is always the new code,
// and the instruction check judges the bytes that run.
#include <gtest/gtest.h>

#include <map>

#include "case_name.h"
#include "machine_run.h"

namespace d7e::test {
namespace {

struct RewriteCase {
    const char *what;
    const char *mode;
    bool image_writable;
    std::map<std::string, long long> expected;
    std::vector<std::string> not_logged;
};

const RewriteCase kCases[] = {
    {"an rdtsc refused once and replaced by nops runs as the nops", "rdtsc_replaced", true,
     {{"patches_found", 1}, {"cause", 13}, {"at_patch", 1}, {"rewrite", 2}, {"registers_kept", 1}}, {}},
    {"an rdtsc written over code that ran is refused", "rdtsc_written", true,
     {{"patches_found", 1}, {"rewrite", 2}, {"cause", 13}, {"at_patch", 1}}, {"registers_kept"}},
    {"a rewritten instruction runs as written", "mov_rewritten", true,
     {{"patches_found", 1}, {"before", 5}, {"rewrite", 5}, {"after", 7}}, {}},
    {"a byte rewritten inside a block changes the block", "middle_rewritten", true,
     {{"patches_found", 1}, {"before", 11}, {"rewrite", 1}, {"after", 21}}, {}},
    {"the program's own store into its code changes it", "own_store", true,
     {{"before", 5}, {"after", 7}}, {}},
    {"a read-only image cannot be written by the kernel", "mov_rewritten", false,
     {{"patches_found", 1}, {"before", 5}, {"rewrite", -1}, {"after", 5}}, {}},
};

void PrintTo(const RewriteCase &c, std::ostream *out) { *out << c.what; }

class CodeRewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(CodeRewrite, RunsTheNewCode) {
    const RewriteCase &c = GetParam();
    std::vector<std::string> args{"run", "--store", fixture_store_path(), "--headless",
                                  "--max-ticks", "2000"};
    if (c.image_writable) args.insert(args.end(), {"--kernel-fault", "image-writable"});
    args.insert(args.end(), {"codewrite", c.mode});
    MachineRun run = run_machine(args);
    std::map<std::string, long long> values;
    for (const std::string &line : run.log_lines()) {
        auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = std::stoll(line.substr(eq + 1));
    }
    for (const auto &[key, want] : c.expected) {
        ASSERT_TRUE(values.count(key)) << key << " was never logged:\n" << run.log << run.err;
        EXPECT_EQ(values[key], want) << key;
    }
    for (const std::string &key : c.not_logged)
        EXPECT_FALSE(values.count(key)) << key << " should not have been reached:\n" << run.log;
    EXPECT_NE(run.err.find("machine: codewrite exited with status 0"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Rewrites, CodeRewrite, testing::ValuesIn(kCases),
                         [](const auto &info) { return case_name(info.param.what); });

}  // namespace
}  // namespace d7e::test
