// The command line as people type it: the program after --, unknown
// options named as such, limits that make no sense refused, and output
// files checked before anything runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "frontcheck_run.h"
#include "machine_run.h"

namespace d7e::test {
namespace {

constexpr int kExitOk = 0, kExitUsage = 2;

// The machine must drop the two dashes and hand over the rest untouched. The first run shows this
// with ordinary arguments, the second with one that looks like an option.
TEST(CommandLine, ProgramAndArgumentsMayFollowTwoDashes) {
    auto r = run_machine({"run", "--store", fixture_store_path(), "--", "frontcheck", "lines", "2"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    // An exact comparison, so it also shows that the machine adds nothing of its own to standard
    // output.
    EXPECT_EQ(r.out, "line 0\nline 1\n");
    // Options between the dashes and the program are the program's.
    r = run_machine({"run", "--store", fixture_store_path(), "--", "frontcheck", "--bogus"});
    // This message is the fixture's own, on standard output: the option reached the program
    // instead of being refused by the machine.
    EXPECT_NE(r.out.find("unknown mode '--bogus'"), std::string::npos) << r.out << r.err;
}

TEST(CommandLine, AnUnknownOptionIsReportedAsOne) {
    auto r = run_machine({"run", "--store", store_path(), "--bogus", "helloline"});
    EXPECT_EQ(r.exit_code, kExitUsage);
    EXPECT_NE(r.err.find("unknown option --bogus"), std::string::npos) << r.err;
    // A parser that took --bogus for the PROGRAM would complain about a missing program instead.
    EXPECT_EQ(r.err.find("no such program"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing runs";
}

// Every refusal of the command line: one line in the machine's voice
// naming the option, the value and what is allowed, exit code 2, and
// nothing run.
struct Refusal {
    std::vector<std::string> args;   // after the machine's name
    const char *line;                // all of standard error
};

class RefusedCommandLine : public ::testing::TestWithParam<Refusal> {};

// The process gets the machine's path and the listed arguments, nothing more, so the first case
// with its empty list really runs without a command.
TEST_P(RefusedCommandLine, IsOneLineInTheMachinesVoice) {
    std::vector<std::string> argv{machine_path()};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    auto r = run_process(argv);
    EXPECT_EQ(r.exit_code, kExitUsage) << r.err;
    // Compares all of standard error. The table leaves out the line end, which is added here, so a
    // second line or a usage text after the message fails the test.
    EXPECT_EQ(r.err, std::string(GetParam().line) + "\n");
    EXPECT_EQ(r.out, "") << "nothing runs and no help is printed";
}

// Some cases depend on how words are paired. In "run --gdb helloline" the option takes the
// program's name as its value, so the complaint is about a port, not about a missing PROGRAM. The
// negative values are joined with "=", which leaves no doubt that they are values and not options.
// Others sit outside a range: 4096 MiB is above the limit of 3072, and a log limit of 12 is below
// 1024 bytes. Backslashes are doubled for C++, so "ab\\" is the three characters ab\.
INSTANTIATE_TEST_SUITE_P(
    Errors, RefusedCommandLine,
    ::testing::Values(
        Refusal{{}, "machine: a command is needed: run, boot, faults, help and --version"},
        Refusal{{"start"}, "machine: unknown command 'start': the commands are run, boot, faults, help and --version"},
        Refusal{{"--bogus"}, "machine: unknown option --bogus (d7e-machine help lists them)"},
        Refusal{{"boot", "--bogus"}, "machine: unknown option --bogus (d7e-machine help lists them)"},
        Refusal{{"boot", "shell"}, "machine: unexpected argument 'shell' (boot runs init; run takes a PROGRAM)"},
        Refusal{{"run"}, "machine: run needs a PROGRAM: d7e-machine run [OPTIONS] PROGRAM [ARG...]"},
        Refusal{{"run", "--memory", "abc", "helloline"},
                "machine: --memory: 'abc' is not a whole number of MiB from 1 to 3072"},
        Refusal{{"run", "--memory", "4096", "helloline"},
                "machine: --memory: '4096' is not a whole number of MiB from 1 to 3072"},
        Refusal{{"boot", "--memory"}, "machine: --memory needs a value: --memory MIB"},
        Refusal{{"run", "--clock", "fast", "helloline"},
                "machine: --clock: 'fast' is not one of auto, virtual or real"},
        Refusal{{"run", "--hz", "0", "helloline"},
                "machine: --hz: '0' is not a whole number of ticks per second from 1 to 100000"},
        Refusal{{"run", "--keys", "ab\\", "helloline"},
                "machine: --keys: 'ab\\': '\\' at the end of the text"},
        Refusal{{"run", "--keys", "x{", "helloline"},
                "machine: --keys: 'x{': '{' without a closing '}' (write \\{ for the key itself)"},
        Refusal{{"run", "--log-limit", "12", "helloline"},
                "machine: --log-limit: '12' is not a size of at least 1024 bytes (a number of bytes, "
                "or with a unit: 512K, 64M, 1G)"},
        Refusal{{"run", "--log-limit", "5 MB", "helloline"},
                "machine: --log-limit: '5 MB' is not a size of at least 1024 bytes (a number of bytes, "
                "or with a unit: 512K, 64M, 1G)"},
        Refusal{{"run", "--timeout", "0", "helloline"},
                "machine: --timeout: '0' is not a number of seconds more than 0"},
        Refusal{{"run", "--timeout=-1", "helloline"},
                "machine: --timeout: '-1' is not a number of seconds more than 0"},
        Refusal{{"run", "--timeout", "soon", "helloline"},
                "machine: --timeout: 'soon' is not a number of seconds more than 0"},
        Refusal{{"run", "--max-ticks", "0", "helloline"},
                "machine: --max-ticks: '0' is not a whole number of ticks, 1 or more"},
        Refusal{{"run", "--max-ticks=-5", "helloline"},
                "machine: --max-ticks: '-5' is not a whole number of ticks, 1 or more"},
        Refusal{{"run", "--max-ticks", "1.5", "helloline"},
                "machine: --max-ticks: '1.5' is not a whole number of ticks, 1 or more"},
        Refusal{{"run", "--kernel-fault", "nope", "helloline"},
                "machine: --kernel-fault: 'nope' is not a kernel fault (d7e-machine faults lists them)"},
        Refusal{{"run", "--gdb", "helloline"},
                "machine: --gdb: 'helloline' is not a port (1 to 65535), :PORT or HOST:PORT"},
        Refusal{{"run", "--gdb"}, "machine: --gdb needs a value: --gdb PORT"},
        Refusal{{"run", "--gdb-wait", "helloline"}, "machine: --gdb-wait is allowed only with --gdb"},
        Refusal{{"faults", "--width", "wide"},
                "machine: --width: 'wide' is not a whole number of columns from 0 to 10000"}),
    [](const auto &info) { return case_name(info.param.args); });

// The unit may be in either case and with or without "iB", and a bare number counts bytes. Each
// size here reaches the minimum of 1024 bytes, below which even a well-formed size is refused.
// Only acceptance is checked, not where the log is cut.
TEST(CommandLine, SizesTakeTheirUnits) {
    for (const char *size : {"2048", "4K", "4kib", "1M", "1MiB", "1g"}) {
        auto r = run_machine(frontcheck({"--log-limit", size}, {"lines", "1"}));
        EXPECT_EQ(r.exit_code, kExitOk) << size << ": " << r.err;
    }
}

class UnwritableOutput : public ::testing::TestWithParam<const char *> {};

// The parameter is the option's name, so one body serves each kind of output file.
TEST_P(UnwritableOutput, IsReportedBeforeTheRun) {
    std::string option = GetParam();
    auto r = run_machine(frontcheck({option, "/nonexistent-folder/file"}, {"lines", "1"}));
    EXPECT_EQ(r.exit_code, kExitUsage) << r.err;
    // The message must name both the option and the path. Only the start of the system's error
    // text is compared.
    EXPECT_NE(r.err.find("machine: cannot write " + option + " /nonexistent-folder/file: No such file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << "nothing runs";
}

// An option that writes a file belongs in this list when it is added. The names pass through
// case_name because gtest does not accept dashes in them.
INSTANTIATE_TEST_SUITE_P(Files, UnwritableOutput,
                         ::testing::Values("--screen", "--log", "--trace", "--junit", "--record",
                                           "--save", "--profile"),
                         [](const auto &info) { return case_name(info.param); });

}  // namespace
}  // namespace d7e::test
