// d7e-bench: runs the machine as a user would and reports the figures
// that matter for its speed: guest instruction rates, the compute mix
// against the processor itself (and a user-mode emulator, when given),
// system-call, process and memory round trips, the long suite's wall time,
// the host memory of a live task and the host processor a program waiting
// for a key by spinning costs. Each figure is compared with the
// previous version's (bench/previous.json, or --baseline FILE, a file an
// earlier --json run wrote).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "figure.h"
#include "kernel/kernel.h"
#include "measure.h"
#include "reverse_step.h"

namespace {

using namespace d7e::bench;
using d7e::test::ProcessRun;

// Defaults come from build-time macros and the test library. The programs written for the bench
// run from store. The kernel's own suites, suiterun and tumbletwo, run from system_store, so a
// figure has to name the right one when it builds its command line.
struct Paths {
    std::string machine = D7E_MACHINE_PATH;
    // The same store serves both sides when --against is given, so the two machines execute the
    // same guest programs and differ in the host binary alone.
    std::string store = D7E_BENCH_STORE_PATH;
    std::string system_store = d7e::test::store_path();
    std::string native_mix = D7E_BENCH_NATIVE_PATH;
    std::string emulator;      // a user-mode i386 emulator, or empty
};

// Follows the convention of the command checks here: an empty string means the run was good, and
// anything else is the text of the problem. Both streams are searched, so a caller need not know
// whether the machine or the guest printed the line.
std::string contains(const ProcessRun &run, const std::string &text) {
    return run.err.find(text) != std::string::npos || run.out.find(text) != std::string::npos
               ? std::string()
               : "expected \"" + text + "\"";
}

// Holds the settings and collects the results. A measuring method first asks wanted(), then builds
// Commands through machine() or program(), has them timed, and hands its values to add(). Values
// travel as vectors indexed by variant: 0 is this build, 1 the --against binary.
struct Bench {
    Paths paths;
    Settings settings;
    std::string against;             // another d7e-machine, measured run by run alongside
    std::vector<std::string> only;   // figure keys to measure; empty: all
    std::vector<Figure> figures;

    // This is the length of the per-variant vectors and the bound of the variant loops. Index 1
    // must not be used when it returns 1, because machine() would then put an empty program name
    // in argv.
    int variants() const { return against.empty() ? 1 : 2; }

    // One matching key is enough, so a method that yields several figures measures and adds all of
    // them. With --only mix_native, for instance, compute_mix() still times the machine and
    // reports the ratio too.
    bool wanted(const std::vector<std::string> &keys) const {
        if (only.empty()) return true;
        for (const auto &key : keys)
            if (std::find(only.begin(), only.end(), key) != only.end()) return true;
        return false;
    }

    // The order matters: the machine's own options come first, then the guest program and its
    // arguments. Words placed after the program name belong to the guest, so a new machine option
    // has to go through options, not program.
    std::vector<std::string> machine(int variant, const std::string &store, const std::vector<std::string> &options,
                                     const std::vector<std::string> &program) const {
        std::vector<std::string> argv{variant == 0 ? paths.machine : against, "run", "--headless", "--store", store,
                                      "--timeout", "300"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), program.begin(), program.end());
        return argv;
    }

    // A bench program that must exit with status 0.
    Command program(int variant, std::vector<std::string> words) const {
        // The expected text is built here and captured by value because the check runs after this
        // call has returned, when the local string no longer exists. For words {"benchcall", "50"}
        // it is "machine: benchcall exited with status 0".
        std::string expect = "machine: " + words[0] + " exited with status 0";
        return {machine(variant, paths.store, {}, words),
                [expect](const ProcessRun &run) { return contains(run, expect); }};
    }

    // Figure f of this build, and of --against's from the second value.
    void add(Figure figure, const std::vector<double> &values) {
        // values must hold at least one element. Callers that measure just this build pass a
        // single value, and against then stays unset, which keeps the comparison out of the line
        // below.
        figure.value = values[0];
        if (values.size() > 1) figure.against = values[1];
        std::string line = format_value(figure.unit, figure.value);
        if (figure.against) line += "  (against: " + format_value(figure.unit, *figure.against) + ")";
        // Progress goes to stderr as soon as a figure is known, apart from the report main()
        // prints at the end. The label is still needed here, so the figure is moved into the list
        // only afterwards.
        std::fprintf(stderr, "  %-46s %s\n", figure.label.c_str(), line.c_str());
        figures.push_back(std::move(figure));
    }

    // Keeps the order of the results, so element 0 remains this build and element 1 the other one,
    // as add() expects.
    static std::vector<double> seconds_of(const std::vector<PerUnit> &results) {
        std::vector<double> values;
        for (const auto &r : results) values.push_back(r.seconds);
        return values;
    }

    // Guest instructions per second: the program runs until the virtual
    // clock reaches --max-ticks, and a tick is a fixed number of guest
    // instructions, so the machine itself counts the work.
    void instruction_rate(const std::string &key, const std::string &label, const std::string &meaning,
                          const std::vector<std::string> &words) {
        // Leaves before any process is started, so a figure that was not asked for costs no time.
        if (!wanted({key})) return;
        // The amount of work is given in ticks and passed as --max-ticks. The guest program does
        // not finish by itself within that limit, so the expected ending is the machine's "timed
        // out" message and not an exit status.
        auto make = [&](int v, long ticks) {
            return Command{machine(v, paths.store, {"--max-ticks", std::to_string(ticks)}, words),
                           [](const ProcessRun &run) { return contains(run, "machine: timed out"); }};
        };
        auto ticks = per_unit(settings, variants(), make, 20, 200, 200000);
        std::vector<double> rates;
        // The measured seconds are per tick, so dividing the instructions in a tick by them gives
        // a rate. Were a tick 100,000 instructions and took 0.5 ms, the result would be 200
        // million instructions per second.
        for (const auto &t : ticks) rates.push_back(static_cast<double>(d7e::kTickInstructions) / t.seconds);
        add({key, label, meaning, Unit::instructions_per_second, 0, true, ticks[0].command, {}, {}}, rates);
    }

    // The profiler's cost: the realistic mix with and without --profile,
    // alternated run by run with the same amounts of work, as rates and
    // as the factor between them.
    void profile_overhead() {
        // Both figures come from the same pair of measurements, so asking for either one produces
        // both.
        if (!wanted({"profiled_mix_rate", "profile_overhead"})) return;
        std::vector<std::string> words{"benchwork"};
        // The first argument here is not a machine variant but a switch: 0 runs without the
        // profiler, 1 with it. Both sides use this build, since machine() is given variant 0, and
        // an --against binary takes no part.
        auto make = [&](int profiled, long ticks) {
            std::vector<std::string> options{"--max-ticks", std::to_string(ticks)};
            // The profile is written to /dev/null, so the cost of collecting and formatting it is
            // measured without filling a disk.
            if (profiled) options.insert(options.end(), {"--profile", "/dev/null"});
            return Command{machine(0, paths.store, options, words),
                           [](const ProcessRun &run) { return contains(run, "machine: timed out"); }};
        };
        // The count of 2 stands for the two states of the switch, not for variants(), so ticks[0]
        // is the plain run and ticks[1] the profiled one.
        auto ticks = per_unit(settings, 2, make, 20, 200, 200000);
        double plain = static_cast<double>(d7e::kTickInstructions) / ticks[0].seconds;
        double profiled = static_cast<double>(d7e::kTickInstructions) / ticks[1].seconds;
        add({"profiled_mix_rate", "guest instructions/s, realistic mix, profiled",
             "the realistic mix under --profile (a stack every 1,000 instructions)",
             Unit::instructions_per_second, 0, true, ticks[1].command, {}, {}},
            {profiled});
        // The plain rate is divided by the profiled one, so the factor grows with the cost: 200
        // million instructions per second plain and 160 million profiled give 1.25.
        add({"profile_overhead", "realistic mix: unprofiled / profiled",
             "how many times slower a program runs under the profiler (paired runs)", Unit::times, 0, false,
             ticks[1].command + "  vs  " + ticks[0].command, {}, {}},
            {plain / profiled});
    }

    // The time of one round of the program, or nothing when the figure is
    // not wanted.
    std::vector<PerUnit> round_trip(const std::string &key, const std::string &label, const std::string &meaning,
                                    const std::vector<std::string> &words) {
        // An empty result tells the caller that nothing was measured. fork_beside_live_children()
        // relies on this to leave out its ratio.
        if (!wanted({key})) return {};
        auto make = [&](int v, long count) {
            // The count goes last, after the fixed words, so {"benchfork", "510"} with a count of
            // 40 becomes "benchfork 510 40". The words are copied because make is called
            // repeatedly with different counts, and appending to the original would pile them up.
            std::vector<std::string> with = words;
            with.push_back(std::to_string(count));
            return program(v, with);
        };
        auto one = per_unit(settings, variants(), make, 2, 50, 2000000);
        // The figure is recorded here, and the raw results are returned as well so that a later
        // figure can be derived from them without measuring again.
        add({key, label, meaning, Unit::seconds, 0, false, one[0].command, {}, {}}, seconds_of(one));
        return one;
    }

    // Reaping costs the same however many children still run: the round
    // trip beside 510 sleeping children (with the child of the round, the
    // most tasks that may run), against the round trip alone.
    void fork_beside_live_children(const std::vector<PerUnit> &alone) {
        auto crowded = round_trip("fork_exit_wait_510", "fork + exit + wait, 510 live children",
                                  "the same round trip while 510 other children of the caller sleep",
                                  {"benchfork", "510"});
        // The ratio needs both round trips. When --only left one of them out, there is nothing to
        // divide and no ratio is reported.
        if (crowded.empty() || alone.empty()) return;
        std::vector<double> values;
        // Each build is compared with itself: index v is the same machine in both vectors, which
        // have the same length because round_trip() measured both with variants(). 30 us crowded
        // against 24 us alone gives 1.25.
        for (size_t v = 0; v < crowded.size(); ++v) values.push_back(crowded[v].seconds / alone[v].seconds);
        add({"fork_exit_wait_510_vs_1", "fork + exit + wait: 510 live children / none",
             "how much more a round trip costs beside 510 live children", Unit::times, 0, false,
             crowded[0].command + "  vs  " + alone[0].command, {}, {}},
            values);
    }

    // Works in two stages: short runs first prove that the sides compute the same thing, then
    // longer ones are timed. The machine's times are divided by the native time and, when an
    // emulator is given, by the emulator's.
    void compute_mix() {
        if (!wanted({"mix_machine", "mix_native", "mix_vs_native", "mix_emulator", "mix_vs_emulator"})) return;
        auto check = [](const ProcessRun &run) { return contains(run, "checksum"); };
        auto in_machine = [&](int v, long n) {
            return Command{machine(v, paths.store, {}, {"computemix", std::to_string(n)}), check};
        };
        // The variant is ignored because the native program is the same whichever machine it is
        // compared with. This is also why it is timed for one variant below.
        auto native = [&](int, long n) { return Command{{paths.native_mix, std::to_string(n)}, check}; };
        // The emulator is started with the native binary as its first argument, so native and
        // emulated runs execute the very same i386 code.
        auto emulated = [&](int, long n) {
            return Command{{paths.emulator, paths.native_mix, std::to_string(n)}, check};
        };
        // The same iterations give the same checksum everywhere.
        std::string expected = checksum_line(run_timed(native(0, 20)).run);
        // A speed comparison means nothing if the sides do different work, so every machine
        // variant must print the native checksum for 20 iterations before anything is timed. A
        // mismatch throws, which ends the whole bench through main()'s handler.
        for (int v = 0; v < variants(); ++v) {
            std::string got = checksum_line(run_timed(in_machine(v, 20)).run);
            if (got != expected)
                throw std::runtime_error("the compute mix in the machine printed \"" + got + "\", natively \"" +
                                         expected + "\"");
        }

        auto m = per_unit(settings, variants(), in_machine, 2, 20, 1000000);
        add({"mix_machine", "compute mix, one iteration, in the machine",
             "lists, matrix products, a state machine and CRCs, built with the SDK", Unit::seconds, 0, false,
             m[0].command, {}, {}},
            seconds_of(m));
        auto n = per_unit(settings, 1, native, 2, 200, 100000000);
        add({"mix_native", "compute mix, one iteration, natively",
             "the same source as a static i386 Linux program on this processor", Unit::seconds, 0, false,
             n[0].command, {}, {}},
            {n[0].seconds});
        // Both variants are divided by the one native time, so their ratios can be compared
        // directly with each other.
        add({"mix_vs_native", "compute mix: machine / native", "how many times slower the machine runs it",
             Unit::times, 0, false, m[0].command + "  vs  " + n[0].command, {}, {}},
            ratios(m, n[0].seconds));
        // Without an emulator the method stops here, with the machine and native figures already
        // recorded. The note on stderr explains why two figures are absent from the report.
        if (paths.emulator.empty()) {
            std::fprintf(stderr, "  (no --emulator given: the compute mix is not compared with an emulator)\n");
            return;
        }
        // The emulator has to pass the same checksum test as the machine, again before its timed
        // runs.
        if (checksum_line(run_timed(emulated(0, 20)).run) != expected)
            throw std::runtime_error("the compute mix under " + paths.emulator + " printed another checksum");
        auto e = per_unit(settings, 1, emulated, 2, 200, 100000000);
        add({"mix_emulator", "compute mix, one iteration, user-mode emulator",
             "the static i386 program under " + paths.emulator, Unit::seconds, 0, false, e[0].command, {}, {}},
            {e[0].seconds});
        add({"mix_vs_emulator", "compute mix: machine / user-mode emulator",
             "how many times slower the machine runs it than that emulator", Unit::times, 0, false,
             m[0].command + "  vs  " + e[0].command, {}, {}},
            ratios(m, e[0].seconds));
    }

    // Keeps the variant order. The divisor is in seconds per iteration, like the results, so the
    // units cancel: 12 us over 3 us is 4 times.
    static std::vector<double> ratios(const std::vector<PerUnit> &results, double divisor) {
        std::vector<double> values;
        for (const auto &r : results) values.push_back(r.seconds / divisor);
        return values;
    }

    static std::string checksum_line(const ProcessRun &run) {
        size_t at = run.out.find("checksum");
        // Cuts from "checksum" up to the newline, leaving the newline out. If the line is not
        // terminated, the second find returns npos, the length becomes huge and substr stops at
        // the end of the output. No checksum at all gives an empty string.
        return at == std::string::npos ? std::string() : run.out.substr(at, run.out.find('\n', at) - at);
    }

    // The long suite: wall time of whole runs, at least one, more while
    // they stay under ten seconds in all (the bench stays short).
    void long_suite() {
        if (!wanted({"suiterun_long"})) return;
        // A status of 0 is not enough for this figure: the output is also searched for "FAILED",
        // so the time of a run with a failing test is not taken as a result. The status is looked
        // at first, and its message wins if both apply.
        auto suite = [&](int v) {
            return Command{machine(v, paths.system_store, {}, {"suiterun", "-long"}), [](const ProcessRun &run) {
                               std::string problem = contains(run, "machine: suiterun exited with status 0");
                               if (problem.empty() && run.out.find("FAILED") != std::string::npos)
                                   problem = "a test FAILED";
                               return problem;
                           }};
        };
        add({"suiterun_long", "suiterun -long, wall time",
             "the whole kernel test suite in its long form, every test passing", Unit::seconds, 0, false,
             shown(suite(0).argv), {}, {}},
            wall_time(settings, variants(), suite, 10));
    }

    // Runs of make's command with D7E_ENGINE_STATS=1, which has the machine
    // say at exit how often it renewed its engine to empty the code buffer:
    // the run's time, the renewals and the share of the run they took.
    void renewal_figures(const std::string &key, const std::string &label, const std::string &meaning,
                         const std::function<Command(int)> &make) {
        // The three figures come out of the same runs, so any of the three keys starts them.
        if (!wanted({key, key + "_renewals", key + "_renewal_share"})) return;
        // The command is wrapped in env, which sets the variable for the machine alone and leaves
        // the bench's own environment as it was. The two words must stand in front of the
        // machine's path.
        auto with_stats = [&](int v) {
            Command c = make(v);
            c.argv.insert(c.argv.begin(), {"/usr/bin/env", "D7E_ENGINE_STATS=1"});
            return c;
        };
        std::vector<std::vector<double>> times(variants()), renewals(variants()), shares(variants());
        // The variants take turns inside each repetition, so a slow change in the host's load
        // falls on both sides instead of on the one measured last.
        for (int i = 0; i < settings.repeat; ++i)
            for (int v = 0; v < variants(); ++v) {
                Timed t = run_timed(with_stats(v));
                times[v].push_back(t.seconds(settings));
                unsigned long long count = 0;
                double spent = 0;
                // The report is read from stderr, and the values count only when both numbers were
                // parsed. A machine that prints no such line adds its time but leaves its renewals
                // and shares empty.
                size_t at = t.run.err.find("machine: engine renewed ");
                if (at != std::string::npos &&
                    std::sscanf(t.run.err.c_str() + at, "machine: engine renewed %llu times in %lf s", &count,
                                &spent) == 2) {
                    renewals[v].push_back(double(count));
                    // The share is taken over wall time even when the other figures count
                    // processor time, because the machine reports the renewals as host time. 0.3 s
                    // of renewals in a run of 6 s gives 0.05.
                    shares[v].push_back(spent / t.wall_seconds);
                }
            }
        // A machine that does not count its renewals gives only its time.
        auto medians = [](const std::vector<std::vector<double>> &runs) {
            // Stops at the first variant without data instead of skipping it, so a value can never
            // move to another variant's index. If the other build reports no renewals, the result
            // holds this build's median alone.
            std::vector<double> values;
            for (const auto &r : runs) {
                if (r.empty()) break;
                values.push_back(median(r));
            }
            return values;
        };
        std::string command = shown(with_stats(0).argv);
        add({key, label, meaning, Unit::seconds, 0, false, command, {}, {}}, medians(times));
        // This build has to report its renewals. Without this test medians() would return an empty
        // vector, and add() would read its first element.
        if (renewals[0].empty()) throw std::runtime_error("the machine did not say how often it renewed its engine");
        add({key + "_renewals", "  engine renewals in that run",
             "how often the code buffer filled and the engine was opened afresh", Unit::count, 0, false, command,
             {}, {}},
            medians(renewals));
        add({key + "_renewal_share", "  share of that run spent renewing",
             "host time of the renewals over the run's wall time", Unit::share, 0, false, command, {}, {}},
            medians(shares));
    }

    // Code larger than the code buffer: live code that the engine's first
    // buffer cannot hold, a whole run of it; and many tasks running
    // distinct code (under --kernel-fault image-writable every fork copies
    // the program's code, so each child's code is translated anew).
    void large_code() {
        renewal_figures("big_code", "100 passes over 112 KiB of code",
                        "straight-line code larger than the first code buffer holds, run over and over",
                        [&](int v) { return program(v, {"benchbigcode", "100"}); });
        renewal_figures("distinct_code", "tumbletwo with code copied at every fork",
                        "a stress runner's children each translating their own copy of the code", [&](int v) {
                            // The image-writable option is what makes the forked children's code
                            // distinct. Both the exit status and the summary are checked, and "
                            // pass, 0 fail" is looked for only once the status was good.
                            return Command{machine(v, paths.system_store, {"--kernel-fault", "image-writable"},
                                                   {"tumbletwo"}),
                                           [](const ProcessRun &r) {
                                               std::string problem =
                                                   contains(r, "machine: tumbletwo exited with status 0");
                                               return problem.empty() ? contains(r, " pass, 0 fail") : problem;
                                           }};
                        });
    }

    // What an option costs the long suite: with it against without, run
    // by run alternated, processor time (or wall time), the ratio of the
    // medians. This build only: an older one may not know the option.
    void option_cost(const std::string &key, const std::string &label, const std::string &meaning,
                     std::vector<std::string> options) {
        if (!wanted({key})) return;
        // The process id in the name keeps two benches running at the same time from writing to
        // the same recording.
        std::string file = "/tmp/d7e-bench-" + std::to_string(getpid()) + ".rec";
        // The word FILE in the options is a placeholder for that path. options is a private copy,
        // so the caller's list is unaffected, and an option without the word, such as
        // --snapshot-memory, passes through as it is.
        for (auto &word : options)
            if (word == "FILE") word = file;
        auto suite = [&](bool with) {
            return Command{machine(0, paths.system_store, with ? options : std::vector<std::string>{},
                                   {"suiterun", "-long"}),
                           [](const ProcessRun &run) { return contains(run, "machine: suiterun exited with status 0"); }};
        };
        std::vector<double> without, with;
        // At least five pairs are run even when --repeat asks for fewer, so --repeat 3 still means
        // ten runs of the suite here. Running the two sides in turn exposes both to the same drift
        // of the host.
        for (int i = 0; i < std::max(settings.repeat, 5); ++i) {
            without.push_back(run_timed(suite(false)).seconds(settings));
            with.push_back(run_timed(suite(true)).seconds(settings));
        }
        // Removed only after the last pair, since every recorded run uses the same path. When the
        // option writes no file, there is nothing to remove and the result of the call is ignored.
        std::remove(file.c_str());
        add({key, label, meaning, Unit::times, 0, false, shown(suite(true).argv), {}, {}},
            {median(with) / median(without)});
    }

    // What the snapshots of the long suite hold when it ends, as the
    // machine's stop report says.
    void snapshot_memory() {
        if (!wanted({"snapshot_memory", "snapshot_take"})) return;
        // The check asks for the snapshot report and not for the suite's exit status, because the
        // report is what the two figures are read from.
        Command suite{machine(0, paths.system_store, {"--snapshot-memory", "256MiB"}, {"suiterun", "-long"}),
                      [](const ProcessRun &run) { return contains(run, "machine: snapshots: "); }};
        std::vector<double> bytes, took;
        for (int i = 0; i < settings.repeat; ++i) {
            ProcessRun run = run_timed(suite).run;
            size_t at = run.err.find(", holding ");
            // The offset 10 is the length of ", holding ", so atof starts at the number and stops
            // at the unit after it. The number is taken as MiB: 37.5 becomes 39,321,600 bytes.
            // Changing the searched text means changing the offset too.
            bytes.push_back(at == std::string::npos ? 0 : std::atof(run.err.c_str() + at + 10) * (1 << 20));
            size_t made = run.err.find(", each made in ");
            // The offset 15 is the length of ", each made in ". The number is taken as
            // microseconds and stored in seconds, so 850 becomes 0.00085.
            took.push_back(made == std::string::npos ? 0 : std::atof(run.err.c_str() + made + 15) * 1e-6);
        }
        add({"snapshot_memory", "memory the suite's snapshots hold",
             "what the snapshots of suiterun -long hold when it ends (--snapshot-memory 256MiB)", Unit::bytes, 0,
             false, shown(suite.argv), {}, {}},
            {median(bytes)});
        add({"snapshot_take", "time to make one snapshot",
             "the median time the machine took to copy itself for a snapshot in suiterun -long", Unit::seconds, 0,
             false, shown(suite.argv), {}, {}},
            {median(took)});
    }

    // One reverse-stepi late in a long run: the register loop run for a
    // second under the stub (some 10^9 instructions and more), then
    // stepped back over the stub's line, each step timed.
    void reverse_stepi() {
        if (!wanted({"reverse_stepi", "reverse_stepi_again"})) return;
        std::vector<double> first, again;
        std::string command;
        for (int i = 0; i < settings.repeat; ++i) {
            // Every repetition starts a new machine and asks for a free port again, so it does not
            // depend on the previous port having been released.
            int port = d7e::test::free_port();
            auto argv = machine(0, paths.store, {"--gdb", std::to_string(port), "--gdb-wait"}, {"benchspin", "registers"});
            command = shown(argv) + "  (c, 1 s, Ctrl-C, bs x5)";
            std::vector<double> took = reverse_step_seconds(argv, port, 1.0, 5);
            // The first step is kept apart from the others because it costs something different.
            // With five steps and three repetitions, first holds 3 times and again holds 12, and
            // each figure is the median over its own list.
            first.push_back(took.front());
            again.insert(again.end(), took.begin() + 1, took.end());
        }
        add({"reverse_stepi", "first reverse-stepi after a second of running",
             "gdb's bs packet answered, the machine interrupted after a second (billions of instructions) of the "
             "register loop under the stub: back to the snapshot before and run on to the instruction",
             Unit::seconds, 0, false, command, {}, {}},
            {median(first)});
        add({"reverse_stepi_again", "each further reverse-stepi there",
             "the next four bs packets: each from the copy taken close before the last one's goal", Unit::seconds,
             0, false, command, {}, {}},
            {median(again)});
    }

    void task_memory() {
        if (!wanted({"task_memory"})) return;
        auto make = [&](int v, long n) { return program(v, {"benchtasks", std::to_string(n)}); };
        // Comparing two task counts removes what the machine needs anyway. If the peak were 40 MiB
        // with 4 tasks and 72 MiB with 68, the 32 MiB between them over 64 tasks would make 512
        // KiB per task.
        auto per_task = memory_per_unit(settings, variants(), make, 4, 68);
        std::vector<double> bytes;
        for (const auto &p : per_task) bytes.push_back(p.bytes);
        add({"task_memory", "host memory per live task",
             "peak resident memory of the machine with 68 live tasks against 4, per task", Unit::bytes, 0, false,
             per_task[0].command, {}, {}},
            bytes);
    }

    // The host processor a program costs while it spins waiting for a key
    // under the real clock: processor time over wall time of a run whose
    // key comes two seconds (1000 ticks at 500 per second) after the start.
    void key_wait() {
        if (!wanted({"key_wait_cpu"})) return;
        auto make = [&](int v) {
            return Command{machine(v, paths.store, {"--clock", "real", "--hz", "500", "--keys", "{1000}y"},
                                   {"benchkeywait"}),
                           [](const ProcessRun &run) {
                               return contains(run, "machine: benchkeywait exited with status 0");
                           }};
        };
        // Sized in advance because the results are stored by index. Here one variant finishes all
        // its repetitions before the next begins.
        std::vector<double> shares(variants());
        for (int v = 0; v < variants(); ++v) {
            std::vector<double> runs;
            for (int i = 0; i < settings.repeat; ++i) {
                Timed t = run_timed(make(v));
                // The quotient needs both clocks, so --wall has no influence on it. A machine that
                // kept one processor busy throughout would come near 1, and 0.1 s of processor
                // time in a run of 2 s gives 0.05.
                runs.push_back(t.run.cpu_seconds / t.wall_seconds);
            }
            shares[v] = median(runs);
        }
        add({"key_wait_cpu", "host processor share, spinning for a key",
             "processor time over wall time while a program spins on a key under the real clock", Unit::share, 0,
             false, shown(make(0).argv), {}, {}},
            shares);
    }

    // Figures are added in the order of these calls. An exception from any of them ends the run,
    // so the ones after it are not measured.
    void run_all() {
        std::fprintf(stderr, "d7e-bench: measuring %s (median of %d runs of each side)\n",
                     settings.wall ? "wall time" : "processor time", settings.repeat);
        instruction_rate("register_rate", "guest instructions/s, register-only loop",
                         "arithmetic on registers only, one short block over and over", {"benchspin", "registers"});
        instruction_rate("memory_rate", "guest instructions/s, memset+memcpy 1 MiB",
                         "the runtime's memset and memcpy over 1 MiB buffers, byte and word loads and stores",
                         {"benchspin", "memory"});
        instruction_rate("mix_rate", "guest instructions/s, realistic mix",
                         "formatting, memory copies, parsing and sorting, as programs do", {"benchwork"});
        compute_mix();
        profile_overhead();
        round_trip("system_call", "system call round trip", "gettid: trap into the kernel and back",
                   {"benchcall"});
        // Must come before the crowded round trip, which divides by this result.
        auto fork_alone = round_trip("fork_exit_wait", "fork + exit + wait",
                                     "a child that exits at once, reaped by its parent", {"benchfork"});
        fork_beside_live_children(fork_alone);
        round_trip("exec", "exec of a program that ran before", "a task replacing its program with the same one",
                   {"benchexec"});
        round_trip("fork_exec", "fork + exec + exit + wait", "what a shell does to start a command",
                   {"benchexec", "spawn"});
        round_trip("grant_page", "grant + remove, 1 page", "a fresh zeroed page, touched and given back",
                   {"benchgrant", "1"});
        round_trip("grant_mib", "grant + remove, 1 MiB", "256 fresh zeroed pages, first and last touched, given back",
                   {"benchgrant", "256"});
        round_trip("x87_host", "x87 instruction computed on the host", "fsin: a stop, the host's x87 and back",
                   {"benchx87", "sin"});
        round_trip("x87_emulated", "x87 loop step computed by the emulator", "fadd, fmul, a compare and a branch",
                   {"benchx87", "add"});
        long_suite();
        large_code();
        option_cost("record_cost", "suiterun -long recorded / not recorded",
                    "the long suite with --record against without, paired runs alternated, ratio of the medians",
                    {"--record", "FILE"});
        option_cost("snapshot_cost", "suiterun -long with snapshots / without",
                    "the long suite keeping snapshots (--snapshot-memory 256MiB) against without, paired runs "
                    "alternated, ratio of the medians",
                    {"--snapshot-memory", "256MiB"});
        snapshot_memory();
        reverse_stepi();
        task_memory();
        key_wait();
    }
};

std::string host_description() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    // Uses the first "model name" line. The text starts two characters after the colon, skipping
    // the colon and the space, so "model name : Some CPU" gives "Some CPU".
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown processor";
}

}  // namespace

int main(int argc, char **argv) {
    Bench bench;
    bool json = false;
    std::string baseline = D7E_BENCH_PREVIOUS_PATH;
    // Read before the command line is parsed, so --emulator overrides the environment variable.
    if (const char *emulator = std::getenv("D7E_BENCH_EMULATOR")) bench.paths.emulator = emulator;
    CLI::App app{"d7e-bench: the machine's speed figures, each compared with the previous version's"};
    app.add_option("--repeat", bench.settings.repeat, "runs of each measurement; medians count")
        ->check(CLI::Range(1, 100));
    app.add_option("--work", bench.settings.work, "seconds of work each large run aims at")
        ->check(CLI::Range(0.05, 60.0));
    app.add_flag("--wall", bench.settings.wall,
                 "count wall time instead of the processes' processor time (the long suite is always wall time)");
    app.add_flag("--json", json, "print the figures as JSON (a later run's --baseline)");
    app.add_option("--baseline", baseline, "figures to compare with: a file an earlier --json run wrote")
        ->capture_default_str();
    app.add_option("--emulator", bench.paths.emulator,
                   "a user-mode i386 emulator to run the compute mix under for comparison "
                   "(default: $D7E_BENCH_EMULATOR)");
    app.add_option("--against", bench.against,
                   "another d7e-machine binary (an older build, say) to measure run by run alongside this one, "
                   "on the same guest programs");
    app.add_option("--only", bench.only, "measure only these figures (their JSON keys)")->delimiter(',');
    app.add_option("--machine", bench.paths.machine, "the d7e-machine binary")->capture_default_str();
    // This macro returns from main() by itself after --help or a bad argument, so nothing below
    // runs in those cases.
    CLI11_PARSE(app, argc, argv);

    try {
        std::map<std::string, double> previous;
        // The baseline is read before the measurements, so an exception here costs no measuring
        // time. An empty --baseline leaves the map empty, and no figure then gets a previous
        // value.
        if (!baseline.empty()) previous = read_baseline(baseline);
        bench.run_all();
        // Figures are matched by key. One that the baseline does not know keeps previous unset,
        // and baseline entries that were not measured this time are ignored.
        for (Figure &f : bench.figures)
            if (auto it = previous.find(f.key); it != previous.end()) f.previous = it->second;
        if (json) print_json(bench.figures, host_description());
        else print_text(bench.figures, baseline, bench.against);
    } catch (const std::exception &e) {
        // A failure anywhere above arrives here and the status becomes 1. The final report is not
        // printed then, though the progress lines of the figures already measured have gone to
        // stderr.
        std::fprintf(stderr, "d7e-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
