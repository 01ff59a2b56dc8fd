// The machine's command line and the life of a program: start, output,
// arguments, exit status and the stop line.
#include <gtest/gtest.h>

#include "machine_run.h"

namespace d7e::test {
namespace {

TEST(Run, HelloPrintsAndExitsWithItsStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        int machine_exit;
    };
    for (const Case &c : {Case{{"hello"}, 0, 0}, Case{{"hello", "7"}, 7, 1},
                          Case{{"hello", "-1"}, -1, 1}}) {
        std::vector<std::string> argv{"run", "--store", fixture_store_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        MachineRun run = run_machine(argv);
        EXPECT_EQ(run.out, "hello\n");
        EXPECT_EQ(run.err, "machine: hello exited with status " + std::to_string(c.status) + "\n");
        EXPECT_EQ(run.exit_code, c.machine_exit);
        ASSERT_EQ(run.log_lines().size(), c.args.size());
        for (size_t i = 0; i < c.args.size(); ++i)
            EXPECT_EQ(run.log_lines()[i], "argv[" + std::to_string(i) + "]=" + c.args[i]);
    }
}

}  // namespace
}  // namespace d7e::test
