// The table of the options of run and boot: one statement per option.
#include "options.h"

#include <limits>

#include "command_line.h"
#include "debug/gdb_address.h"
#include "kernel/fault_catalog.h"

#ifndef D7E_DEFAULT_STORE
// Declares the command-line options of run and boot to the CLI11 parser and ties them to the
// fields of an Options record. No value is read at this point: the parser keeps references to the
// fields and fills them while it parses, after the checks and transforms attached here, so the
// record must outlive the parse. An option that is not given leaves its field at the default from
// the header. Rules between options use the pointers that add_option returns, so an option has to
// be declared before another one can need or exclude it.
#define D7E_DEFAULT_STORE "store"
#endif

namespace d7e {

// A const at namespace scope is normally private to its file; the extern declaration in the header
// gives this one external linkage, so that header has to stay included above.
const char *const kDefaultStore = D7E_DEFAULT_STORE;

// Each option: its name, the word for its value in the help, what it does
// in words (with its default), and the check that refuses a bad value
// with what is allowed. Options given several times take one value per
// occurrence, so that PROGRAM may follow.
void add_options(CLI::App &app, Options &o) {
    using d7e::whole_number;
    app.add_option("--store", o.store, "the program store to load programs from (default: the "
                                       "store of this build)")
        ->type_name("DIR");
    // With extra arguments refused, "--add a --add b prog" puts a and b into the vector and leaves
    // prog for PROGRAM; a vector option would otherwise swallow prog as a third value.
    app.add_option("--add", o.added, "put FILE into the store the run sees, under its file name, "
                                     "in place of a program of that name (repeatable)")
        ->type_name("FILE")->allow_extra_args(false);
    // At 4 KiB a frame, the default of 64 MiB comes to 16384 frames and the upper limit of 3072
    // MiB to 786432.
    app.add_option("--memory", o.memory_mib, "physical memory in MiB, counted across all tasks "
                                             "(1 to 3072, default 64)")
        ->type_name("MIB")->check(whole_number("MiB", 1, 3072));
    app.add_option("--clock", o.clock,
                   "virtual: ticks count instructions, so runs repeat exactly; real: ticks "
                   "follow the wall clock; auto (default): real in the terminal front end, "
                   "virtual otherwise")
        ->type_name("MODE")->check(d7e::one_of({"auto", "virtual", "real"}));
    // The default of 500 makes a tick 2 ms long; the upper limit of 100000 makes it 10
    // microseconds.
    app.add_option("--hz", o.hz, "ticks per second of the real clock (1 to 100000, default 500)")
        ->type_name("N")->check(whole_number("ticks per second", 1, 100000));
    app.add_flag("--headless", o.headless,
                 "no terminal front end: console text goes to standard output (the default "
                 "when not on a terminal)");
    app.add_option("--keys", o.keys, "keys to type, in order (repeatable); {N} waits N ticks "
                                     "before the next key, \\n, \\e, \\{ ... are escapes")
        ->type_name("TEXT")->allow_extra_args(false)->check(d7e::key_text());
    app.add_option("--type", o.type, "a line the shell reads when it asks for one (repeatable, "
                                     "in order); headless, the machine stops when they are used up")
        ->type_name("LINE")->allow_extra_args(false);
    app.add_option("--screen", o.screen, "write the final screen to FILE as 25 lines of text")
        ->type_name("FILE");
    app.add_option("--log", o.log, "write the host log to FILE, one line per entry")
        ->type_name("FILE");
    // A transform rather than a check, because the text has to be rewritten before it is
    // converted: the field is a plain uint64_t and cannot take a unit such as the M in 64M. The
    // argument 1024 is the lower bound, the 1K of the help text.
    app.add_option("--log-limit", o.log_limit,
                   "the largest the --log and --trace files grow, in bytes or with a unit "
                   "(512K, 64M; at least 1K, default 64M); later lines are counted, not written")
        ->type_name("BYTES")->transform(d7e::byte_size(1024));
    app.add_option("--trace", o.trace, "write one line per system call and fault to FILE")
        ->type_name("FILE");
    app.add_option("--junit", o.junit, "write the results to FILE as JUnit XML: a test case per "
                                       "verdict and one for a run that did not end cleanly")
        ->type_name("FILE");
    app.add_option("--timeout", o.timeout, "stop a run that takes longer than SECONDS of wall "
                                           "time (more than 0)")
        ->type_name("SECONDS")->check(d7e::more_than_zero("seconds"));
    // The upper bound is that of the signed 64-bit field, so an accepted count never overflows it.
    // Since 0 is refused, the field's default of 0 cannot be typed and stays distinct from any
    // limit given.
    app.add_option("--max-ticks", o.max_ticks, "stop a run after N clock ticks (at least 1)")
        ->type_name("N")
        ->check(whole_number("ticks", 1, uint64_t(std::numeric_limits<int64_t>::max())));
    app.add_flag("--no-getchar", o.no_getchar,
                 "make getchar fail, as on a kernel without single-key input");
    // The accepted names are taken from the fault catalog when the option is declared, so no
    // second list has to be kept in step here.
    app.add_option("--kernel-fault", o.kernel_faults,
                   "break one promise of the kernel on purpose, to test the tests "
                   "(repeatable; d7e-machine faults lists the names)")
        ->type_name("NAME")->allow_extra_args(false)
        ->check(d7e::one_of(d7e::fault_names(), "a kernel fault (d7e-machine faults lists them)"));
    auto *gdb = app.add_option("--gdb", o.gdb,
                               "let gdb attach on 127.0.0.1:PORT (target remote :PORT); also "
                               ":PORT or localhost:PORT")
                    ->type_name("PORT")
                    ->check(CLI::Validator(
                        [](std::string &text) {
                            // CLI11 takes an empty string as acceptance and any other text as the
                            // error to show. The parsed address is used only as a yes or no here;
                            // the field receives text, not the parsed result.
                            std::string why;
                            return d7e::parse_gdb_address(text, why) ? std::string() : why;
                        },
                        ""));
    // The need runs one way: --gdb-wait without --gdb is a parse error, while --gdb alone is fine.
    app.add_flag("--gdb-wait", o.gdb_wait,
                 "with --gdb: hold before the first instruction until gdb attaches")
        ->needs(gdb);
    auto *record = app.add_option("--record", o.record,
                                  "write everything the run takes from outside to FILE, for --replay")
                       ->type_name("FILE");
    auto *replay = app.add_option("--replay", o.replay,
                                  "run a recorded run again, exactly: the recording gives the command "
                                  "line; output options and --gdb may be given")
                       ->type_name("FILE");
    auto *save = app.add_option("--save", o.save,
                                "when the run stops, leave in FILE what --restore needs to go on from there")
                     ->type_name("FILE");
    auto *restore = app.add_option("--restore", o.restore,
                                   "go on with a run saved with --save from where it stopped; output "
                                   "options and --max-ticks may be given")
                        ->type_name("FILE");
    // CLI11 makes an exclusion hold in both directions, so each pair is stated once, on whichever
    // option comes first in these four statements. Of the ten pairs among record, replay, save,
    // restore and gdb, nine are ruled out; only --replay with --gdb remains. A new option of this
    // group needs its pairs added here.
    record->excludes(replay)->excludes(gdb)->excludes(save)->excludes(restore);
    replay->excludes(save)->excludes(restore);
    save->excludes(gdb)->excludes(restore);
    restore->excludes(gdb);
    // The need applies only when the option is typed; the default "auto" in the record does not
    // call for --replay.
    app.add_option("--replay-pace", o.replay_pace,
                   "with --replay: recorded, the real clock's ticks at the wall times they came; fast, "
                   "as fast as possible; auto (default): recorded in the terminal front end, fast otherwise")
        ->type_name("PACE")->check(d7e::one_of({"auto", "recorded", "fast"}))->needs(replay);
    auto *snapshots = app.add_option("--snapshot-memory", o.snapshot_memory,
                                     "keep snapshots of the machine in memory, holding at most BYTES "
                                     "(256M, at least 1M); virtual clock or --record only; kept under --gdb "
                                     "without it, for going back")
                          ->type_name("BYTES")->transform(d7e::byte_size(1u << 20));
    auto *check = app.add_flag("--snapshot-check", o.snapshot_check,
                               "for testing the machine: when the run stops, go back to a snapshot "
                               "taken halfway and run on from there");
    check->excludes(gdb);
    app.add_option("--kill-reports", o.kill_reports,
                   "all (default): each kill reported as it happens; summary: one line of "
                   "counts at the end; none; the log keeps the reports")
        ->type_name("WHICH")->check(d7e::one_of({"all", "summary", "none"}));
    // These options are declared by the profile code but join the same parser, so their names must
    // not clash with those above.
    d7e::add_profile_options(app, o.profile);
}

}  // namespace d7e
