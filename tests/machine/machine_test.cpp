// The machine's command line and the life of a program: start, output,
// arguments, exit status and the stop line.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "machine_run.h"

namespace d7e::test {
namespace {

// The machine's own exit code is not the program's status: status 0 gives 0, while 7 and -1 both
// give 1. The exact status is found only in the stop line.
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
        // The log holds one line per argument with the program name first, so hello with 7 gives
        // argv[0]=hello and argv[1]=7. The fatal check keeps the indexing below in range.
        ASSERT_EQ(run.log_lines().size(), c.args.size());
        for (size_t i = 0; i < c.args.size(); ++i)
            EXPECT_EQ(run.log_lines()[i], "argv[" + std::to_string(i) + "]=" + c.args[i]);
    }
}

}  // namespace
}  // namespace d7e::test

namespace d7e::test {
namespace {

// Builds a command line that runs the misc fixture. Options must stand before the program name,
// since everything after it is passed to the program: options {"--keys", "ab"} and args
// {"getchar", "2"} end as --headless --keys ab misc getchar 2.
std::vector<std::string> misc(std::vector<std::string> options, std::vector<std::string> args) {
    std::vector<std::string> argv{"run", "--store", fixture_store_path(), "--headless"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("misc");
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST(Run, EveryStopSaysWhyInOneLine) {
    struct Case {
        const char *what;
        std::vector<std::string> options, args;
        std::string line;
        int exit_code;
    };
    // The exit codes seen here: 0 for status 0, a halt or ended input, 1 for a non-zero status, 3
    // when all threads are blocked for good, 4 for either time limit, and 5 for a finished script
    // whose program reported failures.
    const Case cases[] = {
        {"exit", {}, {"sleep", "1"}, "machine: misc exited with status 0", 0},
        {"halt", {}, {"halt"}, "machine: halted", 0},
        {"last thread", {}, {"last_thread"}, "machine: misc exited with status 9", 1},
        {"blocked", {}, {"blocked"}, "machine: every thread blocked for good", 3},
        // Standard input (an empty file) is the keyboard, and it has ended.
        {"no key will come", {}, {"getchar", "1"}, "machine: input ended", 0},
        {"max ticks", {"--max-ticks", "50"}, {"loop"}, "machine: timed out", 4},
        {"wall clock", {"--timeout", "0.5"}, {"loop"}, "machine: timed out", 4},
        // The host fixture reports a FAIL verdict and a failure mark.
        {"script", {"--type", "one"}, {"host"}, "machine: script finished", 5},
    };
    for (const Case &c : cases) {
        MachineRun run = run_machine(misc(c.options, c.args));
        auto lines = split_lines(run.err);
        // Counts the lines that tell why the machine stopped. Verdicts, failure marks and the
        // thread list share the same prefix, so they are filtered out. A new kind of report line
        // with that prefix must be excluded here as well, or every case that prints it fails.
        size_t stops = std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
            return l.rfind("machine: ", 0) == 0 && l.find("verdicts") == std::string::npos &&
                   l.find("FAIL") == std::string::npos && l.find("failure marks") == std::string::npos &&
                   l.rfind("machine:   thread ", 0) != 0;   // the threads after a stop
        });
        EXPECT_EQ(stops, 1u) << c.what << ": " << run.err;
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
            << c.what << ": " << run.err;
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what;
    }
    // A halt must not come back to the program, which would otherwise log that it did.
    EXPECT_EQ(run_machine(misc({}, {"halt"})).log.find("halt returned"), std::string::npos);
}

TEST(Run, MissingProgramAndBadCommandLines) {
    MachineRun missing = run_machine({"run", "--store", fixture_store_path(), "--headless", "nope"});
    EXPECT_EQ(missing.err, "machine: cannot start nope: no such program in the store\n");
    EXPECT_EQ(missing.exit_code, 2);
    // In turn: no program, an unknown command, an unknown clock, zero memory, a store that does
    // not exist and an unclosed brace in the keys. All share exit code 2 with a program that
    // cannot be started.
    for (std::vector<std::string> args : {std::vector<std::string>{"run"},
                                          {"fly"},
                                          {"run", "--clock", "sundial", "hello"},
                                          {"run", "--memory", "0", "hello"},
                                          {"run", "--store", "/no/such/dir", "hello"},
                                          {"run", "--keys", "{12", "hello"}}) {
        MachineRun run = run_machine(args);
        EXPECT_EQ(run.exit_code, 2) << args.back() << ": " << run.err;
        // A rejected command line must not have run hello first.
        EXPECT_EQ(run.out.find("hello\n"), std::string::npos);
    }
    MachineRun help = run_machine({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Exit codes"), std::string::npos) << help.out;
}

TEST(Run, EntryFrameDescribesTheInitialStack) {
    MachineRun run = run_machine({"run", "--store", fixture_store_path(), "--headless", "hello",
                                  "0", "frame"});
    auto lines = run.log_lines();
    // Taking at most six lines keeps the range valid when the program logs fewer; a short log then
    // fails the comparison instead of being read past its end.
    std::vector<std::string> checks(lines.begin(), lines.begin() + std::min<size_t>(lines.size(), 6));
    EXPECT_EQ(checks, (std::vector<std::string>{"high_is_top=1", "low_aligned=1", "stack_between=1",
                                                 "argv_on_stack=1", "argv_ends=1", "below_is_free=0"}))
        << run.log;
}

TEST(Run, ArgumentsAfterTheProgramBelongToIt) {
    MachineRun run = run_machine({"run", "--store", fixture_store_path(), "--headless", "hello",
                                  "0", "--max-ticks", "-x"});
    // The first two lines are argv[0]=hello and argv[1]=0, so the arguments that look like options
    // start at index 2.
    auto lines = run.log_lines();
    ASSERT_EQ(lines.size(), 4u) << run.log;
    EXPECT_EQ(lines[2], "argv[2]=--max-ticks");
    EXPECT_EQ(lines[3], "argv[3]=-x");
}

TEST(Keyboard, GetcharAndReadlineTakeTheTypedKeys) {
    struct Case {
        const char *what;
        std::vector<std::string> options, args;
        std::vector<std::string> log;
    };
    // The doubled backslashes reach the machine as a backslash and a letter, which it decodes
    // itself; the log shows a newline in the same escaped form. The length counts the newline, so
    // hello gives 6. In hex\bllo the backspace removes the x, and backspaces on an empty line
    // change nothing. With length 3, reading ends after abc without waiting for the newline.
    const Case cases[] = {
        {"two keys", {"--keys", "ab"}, {"getchar", "2"}, {"key=97", "key=98"}},
        {"keys appended", {"--keys", "a", "--keys", "b"}, {"getchar", "2"}, {"key=97", "key=98"}},
        {"no getchar", {"--no-getchar"}, {"getchar", "1"}, {"key=-1"}},
        {"line with newline", {"--keys", "hello\\n"}, {"readline", "100"},
         {"line=6 text=hello\\n", "byte_after=35"}},
        {"backspace edits", {"--keys", "hex\\bllo\\n"}, {"readline", "100"},
         {"line=6 text=hello\\n", "byte_after=35"}},
        {"backspace stops at the start", {"--keys", "\\b\\bab\\n"}, {"readline", "10"},
         {"line=3 text=ab\\n", "byte_after=35"}},
        {"at most len bytes", {"--keys", "abcdef\\n"}, {"readline", "3"},
         {"line=3 text=abc", "byte_after=35"}},
        {"waits for late keys", {"--keys", "ab{50}c\\n"}, {"readline", "10"},
         {"line=4 text=abc\\n", "byte_after=35"}},
        {"zero length", {}, {"readline", "0"}, {"line=0 text=", "byte_after=35"}},
        {"negative length", {"--keys", "x\\n"}, {"readline", "-1"}, {"line=-1 text=", "byte_after=35"}},
    };
    for (const Case &c : cases) {
        MachineRun run = run_machine(misc(c.options, c.args));
        EXPECT_EQ(run.log_lines(), c.log) << c.what << ": " << run.err;
    }
}

TEST(Console, PrintScrollsPastTheLastRow) {
    MachineRun run = run_machine(misc({}, {"scroll"}));
    auto screen = run.screen_lines();
    ASSERT_EQ(screen.size(), 25u) << run.screen;
    EXPECT_EQ(screen.front(), "line 5");
    EXPECT_EQ(screen.back(), "line 29");
    EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"row=24", "col=7"}));
    // Scrolling affects only the screen; standard output still begins with the lines that have
    // left it.
    EXPECT_EQ(run.out.substr(0, 14), "line 0\nline 1\n");
}

TEST(Keyboard, ReadlineEchoesWhatItKeeps) {
    // The erased x must vanish from the screen, and the keys typed after the newline must not be
    // echoed, as the line has already ended.
    MachineRun run = run_machine(misc({"--keys", "hex\\bllo\\nzz"}, {"readline", "100"}));
    EXPECT_EQ(run.screen_lines().at(0), "hello");
    // Keys past the requested length are not echoed either.
    run = run_machine(misc({"--keys", "abcdef\\n"}, {"readline", "3"}));
    EXPECT_EQ(run.screen_lines().at(0), "abc");
}

TEST(Host, MagicInstructionReachesTheSimulationHost) {
    MachineRun run = run_machine(misc({}, {"host"}));
    EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"first line", "second line", "offers done"}));
    EXPECT_NE(run.err.find("machine: verdicts: 1 pass, 1 fail"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("bad:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("failure marks: 1"), std::string::npos) << run.err;

    // Each --type option is one line offered to the program, in the order given. The offers come
    // after the two fixed log lines, so they start at index 2.
    MachineRun typed = run_machine(misc({"--type", "ls", "--type", "two words"}, {"host"}));
    auto lines = typed.log_lines();
    ASSERT_GE(lines.size(), 4u) << typed.log;
    EXPECT_EQ(lines[2], "offered=ls");
    EXPECT_EQ(lines[3], "offered=two words");
    EXPECT_NE(typed.err.find("machine: script finished"), std::string::npos) << typed.err;
}

TEST(Host, TheTraceFileStopsAtTheSameLimitAndTheStopReportSaysSo) {
    RunOptions traced;
    traced.trace = true;
    // 20000 calls are about 700 KiB of trace: past 64 KiB.
    MachineRun run = run_machine(misc({"--log-limit", "64KiB"}, {"callflood", "20000"}), traced);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The notice counts towards the limit: file and notice together stay within 65536 bytes.
    EXPECT_LE(run.trace.size(), 64u * 1024);
    EXPECT_GT(run.trace.size(), 60u * 1024) << "the file is filled up to its limit";
    auto lines = run.trace_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "machine: trace truncated at its limit of 65536 bytes; later lines are not written");
    // The last line is the notice, so the recorded calls are one fewer than the lines.
    size_t written = lines.size() - 1;
    // Calls are numbered from 1, so if none was skipped the last recorded line starts with the
    // number of recorded lines.
    EXPECT_EQ(lines[written - 1].find(std::to_string(written) + " tick "), 0u)
        << "the lines before it are the first calls, in order: " << lines[written - 1];
    std::string summary = "machine: trace truncated at 65536 bytes: ";
    size_t at = run.err.find(summary);
    ASSERT_NE(at, std::string::npos) << run.err;
    // stoull stops at the first character that is not a digit, which leaves the count of dropped
    // lines. The bound allows some slack below the 20000 calls. The subtraction cannot wrap,
    // because 64 KiB is too small for 19000 trace lines.
    EXPECT_GT(std::stoull(run.err.substr(at + summary.size())), 19000u - written) << run.err;
}

TEST(Host, TheLogFileStopsAtItsLimitAndTheStopReportSaysSoOnce) {
    struct Case {
        const char *what;
        std::vector<std::string> options;
        size_t limit;
    };
    const Case cases[] = {
        {"an explicit limit in KiB", {"--log-limit", "64KiB"}, 64 * 1024},
        {"an explicit limit in bytes", {"--log-limit", "5000"}, 5000},
        {"the default limit", {}, 64u << 20},
    };
    for (const Case &c : cases) {
        // 20000 lines of 4 KiB are 80 MiB: past every limit above.
        MachineRun run = run_machine(misc(c.options, {"logflood", "20000"}));
        EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
        EXPECT_LE(run.log.size(), c.limit) << c.what;
        // A line is written whole or not at all, so the file may end short of its limit by about
        // one 4 KiB line. With a limit of 5000, the size must be from 801 to 5000.
        EXPECT_GT(run.log.size(), c.limit - 4200) << c.what << ": the file is filled up to its limit";
        auto lines = run.log_lines();
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.back(), "machine: host log truncated at its limit of " +
                                    std::to_string(c.limit) + " bytes; later lines are not written")
            << c.what;
        size_t written = lines.size() - 1;
        auto err = split_lines(run.err);
        // However many lines are dropped, the stop report mentions the truncation once.
        EXPECT_EQ(std::count_if(err.begin(), err.end(),
                                [](const std::string &l) { return l.find("truncated") != std::string::npos; }),
                  1) << c.what << ": " << run.err;
        // Written and dropped lines must add up to 20000 exactly. At a limit of 5000 only one 4
        // KiB line fits, so the report has to say 19999.
        EXPECT_NE(run.err.find("machine: host log truncated at " + std::to_string(c.limit) +
                               " bytes: " + std::to_string(20000 - written) + " lines not written\n"),
                  std::string::npos)
            << c.what << ": " << run.err;
    }
    MachineRun small = run_machine(misc({}, {"logflood", "3"}));
    EXPECT_EQ(small.log_lines().size(), 3u) << "a log below its limit is whole";
    EXPECT_EQ(small.err.find("truncated"), std::string::npos) << small.err;
    EXPECT_EQ(run_machine(misc({"--log-limit", "12"}, {"hello"})).exit_code, 2)
        << "a limit too small to hold the truncation line is a bad command line";
}

TEST(Host, TheStopReportNamesTheFirstFailuresAndCountsTheRest) {
    MachineRun run = run_machine(misc({}, {"verdictflood", "5000"}));
    auto err = split_lines(run.err);
    // Counts lines that begin with the prefix: rfind with position 0 can match only at the start.
    auto fails = std::count_if(err.begin(), err.end(),
                               [](const std::string &l) { return l.rfind("machine: FAIL ", 0) == 0; });
    EXPECT_EQ(fails, 100) << "the report names a bounded number of failures";
    // The totals cover all 5000 failures although only 100 are named, and the last line accounts
    // for the other 4900.
    EXPECT_NE(run.err.find("machine: verdicts: 0 pass, 5000 fail\n"), std::string::npos) << run.err.substr(0, 300);
    EXPECT_EQ(err.back(), "machine: and 4900 more failed verdicts");
    // Allows about 4 KiB for each named failure and 1000 bytes for the rest, so the size does not
    // grow with the number of verdicts.
    EXPECT_LT(run.err.size(), 100 * 4200u + 1000) << "the report's size is bounded";
}

TEST(Robustness, TheWatchdogStopsALongPrint) {
    // A whole GiB in one print would take several seconds.
    MachineRun run = run_machine(misc({"--timeout", "0.3", "--memory", "1100"}, {"bigprint", "1024"}));
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_NE(run.err.find("machine: timed out"), std::string::npos) << run.err;
    // Finding less than a full GiB in the output shows that the time limit took effect in the
    // middle of the print, not after it.
    EXPECT_LT(run.out.size(), size_t(1) << 30) << "the print must be stopped inside the call";
}

TEST(Robustness, AReadFileIntoAHugeBufferCostsWhatItReads) {
    // 2000 MiB offered, twenty times, for a program of a few KiB.
    MachineRun run = run_machine(misc({"--timeout", "10", "--memory", "2100"}, {"bigread", "2000", "hello"}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The expected length is taken from the file itself, so the test still holds when the fixture
    // is rebuilt with another size.
    auto size = std::filesystem::file_size(std::filesystem::path(fixture_store_path()) / "hello");
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{"read=" + std::to_string(size)}) << run.err;
    // The host holds a small piece at a time, never the length asked for.
    EXPECT_LT(run.peak_kib, 256 * 1024) << "the machine's peak resident memory, KiB";
}

TEST(Idle, ABlockedIdleThreadIsNeverRun) {
    // init sleeps 1000 ticks; idle reads a line (typed at tick 50), then
    // sleeps for good. Run while blocked, idle would return from both at once.
    std::string pattern = (std::filesystem::temp_directory_path() / "d7e-idle-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::filesystem::path store = pattern;
    // One fixture is stored under both names and plays both parts.
    for (const char *name : {"init", "idle"})
        std::filesystem::copy_file(std::filesystem::path(fixture_store_path()) / "idler", store / name);
    MachineRun run = run_machine({"boot", "--store", store.string(), "--headless", "--clock", "real",
                                  "--hz", "1000", "--keys", "{50}x\\n"});
    std::filesystem::remove_all(store);
    // The whole log is compared, so an early return from either of idle's calls that logged
    // anything more would show. The length 2 is the x and its newline.
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{"idle read 2: x\\n"}) << run.err;
    EXPECT_NE(run.err.find("machine: init exited with status 0"), std::string::npos) << run.err;
}

TEST(Idle, AnIdleProgramThatCannotStartIsNamedWithTheReason) {
    struct Case {
        const char *what;
        std::string idle_bytes;   // no idle file at all when empty
        std::string reason;
    };
    // An empty string means that no idle file is created, which differs from an idle file with
    // unusable contents: junk is 4 bytes long, and an ELF32 header takes 52.
    const Case cases[] = {
        {"no idle program", "", "no such program in the store"},
        {"an idle file that is no program", "junk", "shorter than an ELF header"},
    };
    for (const Case &c : cases) {
        std::string pattern = (std::filesystem::temp_directory_path() / "d7e-idle-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        std::filesystem::path store = pattern;
        std::filesystem::copy_file(std::filesystem::path(fixture_store_path()) / "idler", store / "init");
        if (!c.idle_bytes.empty()) std::ofstream(store / "idle") << c.idle_bytes;
        MachineRun run = run_machine({"boot", "--store", store.string(), "--headless"});
        std::filesystem::remove_all(store);
        EXPECT_NE(run.err.find("machine: cannot start idle: " + c.reason + "; the machine waits instead\n"),
                  std::string::npos)
            << c.what << ": " << run.err;
        // A missing idle program is reported but does not stop the boot: init still runs to its
        // normal end.
        EXPECT_NE(run.err.find("machine: init exited with status 0"), std::string::npos) << c.what << ": " << run.err;
    }
}

TEST(Robustness, EndlessLoopsArePreempted) {
    // The tick limit is the safety net: if the looping child were never preempted, the run would
    // end with exit code 4 instead of 0.
    MachineRun run = run_machine(misc({"--max-ticks", "100000"}, {"loop_child"}));
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{"parent alive"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST(Robustness, ForkBombMeetsTheTaskLimitAndTheMachineStaysUp) {
    MachineRun run = run_machine(misc({"--max-ticks", "200000"}, {"forkbomb"}));
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{"root_forks_before_refusal=1"});
    // The program must reach its own exit after forks have been refused, rather than run into the
    // tick limit.
    EXPECT_NE(run.err.find("machine: misc exited with status 0"), std::string::npos) << run.err;
}

TEST(Robustness, EndedChildrenWaitingToBeReapedDoNotUseUpTheTaskLimit) {
    // spawnquitflood makes a thousand children that exit at once and are
    // never reaped; each costs only its record, so every fork succeeds.
    MachineRun run = run_machine({"run", "--store", store_path(), "--headless", "spawnquitflood"});
    auto log = run.log_lines();
    auto children = std::count_if(log.begin(), log.end(), [](const std::string &line) {
        // Only lines that start with the child's prefix count, so the parent's output does not
        // disturb the total.
        return line.rfind("(^_^)_spawnquitflood:child: ", 0) == 0;
    });
    EXPECT_EQ(children, 1000) << run.err;
    EXPECT_NE(run.err.find("machine: spawnquitflood exited with status 42"), std::string::npos)
        << run.err;
}

TEST(Robustness, TheTickLimitStopsInsideASleepWithoutWakingIt) {
    MachineRun run = run_machine(misc({"--max-ticks", "100"}, {"sleep", "1000"}), {.trace = true});
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_NE(run.err.find("machine: timed out"), std::string::npos) << run.err;
    ASSERT_FALSE(run.trace_lines().empty());
    // The sleep would end long after the limit of 100 ticks, so it must be recorded as unfinished,
    // not as a return with a result. It is also call number 1, so it is the only call traced.
    EXPECT_EQ(run.trace_lines().back(), "1 tick 101 tid 1 sleep(1000) = (unfinished)");
}

TEST(Robustness, ThreadBombMeetsTheThreadLimit) {
    MachineRun run = run_machine(misc({"--max-ticks", "200000"}, {"threadbomb"}));
    // Both values matter: the limit is reached, and some threads were made before that.
    EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"threads_refused=1", "threads_made_some=1"}));
    EXPECT_NE(run.err.find("machine: misc exited with status 0"), std::string::npos) << run.err;
}

TEST(Wait, EveryWaiterGetsAChildOrANegativeValueOnceNoneIsLeft) {
    struct Case {
        const char *what;
        int waiters, children;
        int reaped, failed;
    };
    // In every case the children reaped are the smaller of the two counts and the remaining
    // waiters fail: 3 waiters and 2 children give 2 reaped and 1 failed.
    const Case cases[] = {
        {"one waiter, one child", 1, 1, 1, 0},
        {"two waiters, one child: the second fails once the child is reaped", 2, 1, 1, 1},
        {"two waiters, two children", 2, 2, 2, 0},
        {"three waiters, two children: the third fails", 3, 2, 2, 1},
        {"four waiters, one child: three fail", 4, 1, 1, 3},
    };
    for (const Case &c : cases) {
        MachineRun run = run_machine(misc({"--max-ticks", "5000"},
                                          {"waiters", std::to_string(c.waiters), std::to_string(c.children)}));
        EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"reaped=" + std::to_string(c.reaped),
                                                              "failed=" + std::to_string(c.failed)}))
            << c.what << ": " << run.err;
        // Exit code 0 also rules out a waiter left blocked until the tick limit, which would give
        // 4.
        EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
    }
}

TEST(Wait, AWaiterWhoseStatusWordWentAwayLeavesTheChildToTheNext) {
    MachineRun run = run_machine(misc({"--max-ticks", "5000"}, {"waitlost"}));
    // The failed first wait must not consume the child: the second waiter still gets it, with its
    // status of 5 intact.
    EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"first_failed=1", "second_got_the_child=1",
                                                          "second_status=5"}))
        << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST(Memory, FramesAreCountedAcrossTasks) {
    // 1 MiB is 256 frames: the program and 150 granted pages fit once, not twice.
    MachineRun run = run_machine(misc({"--memory", "1"}, {"forkmem", "150"}));
    // The fork is refused because a copy would need another 150 frames, and 300 exceed the 256
    // there are. Once the pages are removed the same fork succeeds, so the removal gave the frames
    // back.
    EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"grant=0", "fork_refused=1", "remove=0",
                                                          "fork_after_remove=1"}))
        << run.err;
}

TEST(Memory, TheMachineSizeDecidesWhetherAHugeGrantFits) {
    // The small machine's error value is left open; the test asks only that the grant does not
    // report success, which is 0.
    EXPECT_NE(run_machine(misc({}, {"grant_huge"})).log_lines(),
              std::vector<std::string>{"grant_huge=0"});
    EXPECT_EQ(run_machine(misc({"--memory", "2048"}, {"grant_huge"})).log_lines(),
              std::vector<std::string>{"grant_huge=0"});
}

TEST(Trace, OneLinePerCallWithDecodedArguments) {
    MachineRun run = run_machine({"run", "--store", fixture_store_path(), "--headless", "hello"},
                                 {.trace = true});
    // Call number, tick and thread come first, then the call with its result. The 6 counts the
    // newline in the printed text, and a call that never returns says so in place of a value.
    EXPECT_EQ(run.trace_lines(), (std::vector<std::string>{
                                     "1 tick 0 tid 1 print(6, \"hello\\n\") = 0",
                                     "2 tick 0 tid 1 set_exit_status(0) = 0",
                                     "3 tick 0 tid 1 exit_thread() = (no return)",
                                 }));
    MachineRun slept = run_machine(misc({}, {"sleep", "7"}), {.trace = true});
    ASSERT_FALSE(slept.trace_lines().empty());
    // The line carries the tick at which the call returned, not the one at which it was made, so
    // sleep(7) shows tick 7.
    EXPECT_EQ(slept.trace_lines()[0], "1 tick 7 tid 1 sleep(7) = 0");
}

TEST(Trace, ACallCutShortByTheEndOfItsTaskAppearsOnceAndSaysSo) {
    for (std::string call : {"sleep", "deschedule", "readline", "getchar", "wait"}) {
        MachineRun run = run_machine(misc({"--max-ticks", "20000"}, {"cutshort", call}), {.trace = true});
        EXPECT_NE(run.err.find("machine: misc exited with status 3"), std::string::npos)
            << call << ": " << run.err;
        auto lines = run.trace_lines();
        std::vector<std::string> blocked;
        // Keeps the lines for the tested call from threads other than thread 1, which may make the
        // same call for its own purposes.
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(blocked), [&](const std::string &l) {
            return l.find(" " + call + "(") != std::string::npos && l.find(" tid 1 ") == std::string::npos;
        });
        ASSERT_EQ(blocked.size(), 1u) << call << ": the blocked call must appear once\n" << run.trace;
        const std::string mark = " = (cut short: the task ended)";
        // The length is compared first because subtracting the mark's size from a shorter line
        // would wrap around; the second half then checks that the line ends with the mark.
        EXPECT_TRUE(blocked[0].size() > mark.size() &&
                    blocked[0].compare(blocked[0].size() - mark.size(), mark.size(), mark) == 0)
            << call << ": " << blocked[0];
    }
}

TEST(Determinism, SameRunSameLogAndTrace) {
    // The first string of each set is the program and the second its mode, which also labels a
    // failure.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"calls", "threads"}, {"calls", "process"}, {"misc", "host"}}) {
        std::vector<std::string> argv{"run", "--store", fixture_store_path(), "--headless",
                                      "--max-ticks", "20000"};
        argv.insert(argv.end(), args.begin(), args.end());
        MachineRun first = run_machine(argv, {.trace = true});
        MachineRun second = run_machine(argv, {.trace = true});
        // Two empty traces would be equal as well, so the comparison below means something only if
        // calls were recorded.
        EXPECT_FALSE(first.trace.empty());
        EXPECT_EQ(first.trace, second.trace) << args[1];
        EXPECT_EQ(first.log, second.log) << args[1];
        EXPECT_EQ(first.out, second.out) << args[1];
    }
}

}  // namespace
}  // namespace d7e::test
