// d7e-machine: the command line. Builds the devices, the simulation host
// and the kernel from the options, starts the first task (the named
// program for `run`, init and idle for `boot`), runs until the machine
// stops, and says why in one "machine: ..." line.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "debug/gdb_stub.h"
#include "devices/console.h"
#include "devices/key_schedule.h"
#include "devices/keyboard.h"
#include "host/sim_host.h"
#include "kernel/fault_catalog.h"
#include "kernel/kernel.h"
#include "profile/profile_files.h"
#include "replay/digest.h"
#include "replay/record_file.h"
#include "replay/recorder.h"
#include "replay/replayer.h"
#include "replay/snapshots.h"
#include "store/program_store.h"
#include "ui/frontend.h"
#include "ui/junit_report.h"
#include "ui/output_channel.h"
#include "ui/signals.h"

#ifndef D7E_DEFAULT_STORE
#define D7E_DEFAULT_STORE "store"
#endif

namespace {

// Exit codes of the machine.
constexpr int kExitOk = 0;          // status 0, halted, script finished, left by the user
constexpr int kExitFailed = 1;      // the program exited with a non-zero status
constexpr int kExitUsage = 2;       // bad command line, unusable store, program not startable
constexpr int kExitBlocked = 3;     // every thread blocked for good
constexpr int kExitTimedOut = 4;    // --timeout or --max-ticks reached
constexpr int kExitTestsFailed = 5; // otherwise 0, but a verdict failed or a failure mark was set
constexpr int kExitOutputFailed = 6; // otherwise 0 or 5, but an output could not be written
// Stopped by a signal: 128 + its number, as the shell reports a process it
// ended; standard output closed by its reader: as if SIGPIPE had ended it.
constexpr int kExitOutputClosed = 128 + 13;

constexpr int kExitDiverged = 7;     // a replay did not do what the recorded run did
constexpr int kExitKilled = 139;     // the program (or init) was killed by a fault no handler serves

constexpr const char *kExitCodesHelp =
    "Exit codes:\n"
    "  0    the program exited with status 0, the machine halted, the script\n"
    "       finished, or the user left\n"
    "  1    the program (or init) exited with a non-zero status\n"
    "  2    bad command line, unreadable store, or the program could not start\n"
    "  3    every thread blocked for good\n"
    "  4    timed out (--timeout or --max-ticks)\n"
    "  5    a test verdict was FAIL or a failure mark was set, where the code\n"
    "       would otherwise be 0\n"
    "  6    a file asked for (--log, --trace, --screen, --junit, --record,\n"
    "       --profile) or standard output could not be written completely,\n"
    "       where the code would otherwise be 0 or 5\n"
    "  7    a replay (--replay) diverged from its recording\n"
    "  139  the program (or init) was killed by a fault that no handler serves\n"
    "  128+N  stopped by signal N (SIGHUP 129, SIGINT 130, SIGTERM 143); 141\n"
    "       when standard output was closed by its reader\n";

struct Options {
    std::string store = D7E_DEFAULT_STORE;
    int memory_mib = 64;
    std::string clock = "auto";
    unsigned hz = 500;
    bool headless = false;
    std::vector<std::string> keys;
    std::string screen;
    std::string log;
    uint64_t log_limit = d7e::kDefaultLogLimit;
    std::vector<std::string> type;
    double timeout = 0;
    int64_t max_ticks = 0;
    std::string trace;
    std::string junit;
    bool no_getchar = false;
    std::vector<std::string> kernel_faults;
    std::vector<std::string> added;     // files put into the store
    std::vector<std::string> program;   // run: PROGRAM ARG...
    std::string gdb;                    // empty: no gdb stub
    bool gdb_wait = false;
    std::string record;                 // --record FILE
    std::string replay;                 // --replay FILE
    std::string replay_pace = "auto";
    std::string save;                   // --save FILE
    std::string restore;                // --restore FILE
    uint64_t snapshot_memory = 0;       // 0: no snapshots
    bool snapshot_check = false;
    std::string kill_reports = "all";
    d7e::ProfileRequest profile;
};

// The memory snapshots may hold when they are kept and no bound is given.
constexpr uint64_t kDefaultSnapshotMemory = 256u << 20;

// Each option: its name, the word for its value in the help, what it does
// in words (with its default), and the check that refuses a bad value
// with what is allowed. Options given several times take one value per
// occurrence, so that PROGRAM may follow.
void add_options(CLI::App &app, Options &o) {
    using d7e::whole_number;
    app.add_option("--store", o.store, "the program store to load programs from (default: the "
                                       "store of this build)")
        ->type_name("DIR");
    app.add_option("--add", o.added, "put FILE into the store the run sees, under its file name, "
                                     "in place of a program of that name (repeatable)")
        ->type_name("FILE")->allow_extra_args(false);
    app.add_option("--memory", o.memory_mib, "physical memory in MiB, counted across all tasks "
                                             "(1 to 3072, default 64)")
        ->type_name("MIB")->check(whole_number("MiB", 1, 3072));
    app.add_option("--clock", o.clock,
                   "virtual: ticks count instructions, so runs repeat exactly; real: ticks "
                   "follow the wall clock; auto (default): real in the terminal front end, "
                   "virtual otherwise")
        ->type_name("MODE")->check(d7e::one_of({"auto", "virtual", "real"}));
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
    app.add_option("--max-ticks", o.max_ticks, "stop a run after N clock ticks (at least 1)")
        ->type_name("N")
        ->check(whole_number("ticks", 1, uint64_t(std::numeric_limits<int64_t>::max())));
    app.add_flag("--no-getchar", o.no_getchar,
                 "make getchar fail, as on a kernel without single-key input");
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
                            std::string why;
                            return d7e::parse_gdb_address(text, why) ? std::string() : why;
                        },
                        ""));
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
    record->excludes(replay)->excludes(gdb)->excludes(save)->excludes(restore);
    replay->excludes(save)->excludes(restore);
    save->excludes(gdb)->excludes(restore);
    restore->excludes(gdb);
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
    d7e::add_profile_options(app, o.profile);
}

// The stop line and the exit code its reason gives.
struct Outcome {
    std::string stop_line;
    int code;
};

Outcome outcome_of(const d7e::StopReason &r, d7e::Frontend::Stop why_left, int signal, const std::string &first) {
    using K = d7e::StopReason::Kind;
    using S = d7e::Frontend::Stop;
    switch (r.kind) {
    case K::Exited:
        return {"machine: " + first + " exited with status " + std::to_string(r.status),
                r.killed ? kExitKilled : r.status == 0 ? kExitOk : kExitFailed};
    case K::Halted: return {"machine: halted", kExitOk};
    case K::Blocked: return {"machine: every thread blocked for good", kExitBlocked};
    case K::InputEnded: return {"machine: input ended", kExitOk};
    case K::ScriptFinished: return {"machine: script finished", kExitOk};
    case K::TimedOut: return {"machine: timed out", kExitTimedOut};
    case K::UserLeft:
    case K::None: break;
    }
    if (why_left == S::Signal) {
        return {"machine: interrupted by " + d7e::signal_name(signal), 128 + signal};
    }
    if (why_left == S::OutputClosed) {
        const d7e::OutputChannel &out = d7e::standard_output();
        if (out.reader_gone()) return {"machine: standard output closed", kExitOutputClosed};
        return {"machine: standard output failed: " + std::string(std::strerror(out.error())),
                kExitOutputFailed};
    }
    return {"machine: left by the user", kExitOk};
}

// A run that would end well but reported a failing test must not look
// clean to a script that reads only the exit code.
int exit_code(int code, const d7e::SimHost &host) {
    if (code != kExitOk) return code;
    bool failed = host.failure_marks() > 0 || host.verdicts().failed() > 0;
    return failed ? kExitTestsFailed : kExitOk;
}

// What the terminal's monitor shows of the machine.
class MonitorView : public d7e::MachineInspector {
public:
    MonitorView(d7e::Kernel &kernel, const d7e::SimHost &host) : kernel_(kernel), host_(host) {}
    std::vector<std::string> threads() override { return kernel_.thread_list(); }
    std::vector<std::string> log_tail() override { return host_.log_tail(); }

private:
    d7e::Kernel &kernel_;
    const d7e::SimHost &host_;
};

// Every file asked for is checked before anything runs, so a typing
// error in a path is not found only after a long run. Opens (creating,
// but not emptying) each; a message for the first that cannot be.
bool output_files_writable(const Options &o) {
    const std::pair<const char *, const std::string *> files[] = {
        {"--screen", &o.screen}, {"--log", &o.log}, {"--trace", &o.trace}, {"--junit", &o.junit},
        {"--record", &o.record}};
    std::vector<std::pair<const char *, const std::string *>> all(std::begin(files), std::end(files));
    for (const auto &path : o.profile.files) all.push_back({"--profile", &path});
    for (const auto &[option, path] : all) {
        if (path->empty()) continue;
        int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd < 0) {
            d7e::print_diagnostic(std::string("machine: cannot write ") + option + " " + *path + ": " +
                                  std::strerror(errno));
            return false;
        }
        ::close(fd);
    }
    return true;
}

// The cases a run adds to the JUnit file when it did not end cleanly, so
// that a dashboard shows what the stop line and the exit code say.
std::vector<d7e::JunitReport::RunCase> junit_end_cases(const d7e::StopReason &r, const Outcome &outcome,
                                                       const std::string &first,
                                                       const std::vector<std::string> &threads) {
    using Case = d7e::JunitReport::RunCase;
    std::string text;
    for (const auto &line : threads) text += line + "\n";
    if (r.kind == d7e::StopReason::Kind::Exited && r.killed)
        return {{Case::Kind::Error, first + " killed", outcome.stop_line, r.kill_report + "\n"}};
    switch (outcome.code) {
    case kExitOk: return {};
    case kExitFailed: return {{Case::Kind::Failure, first + " exit status", outcome.stop_line, ""}};
    default:
        // Blocked, timed out, a signal, standard output gone: the stop
        // line without its "machine: " names what happened.
        return {{Case::Kind::Error, outcome.stop_line.substr(outcome.stop_line.find(' ') + 1),
                 outcome.stop_line, text}};
    }
}

// What the JUnit file says of the run before it starts.
d7e::JunitReport::Run junit_run(const Options &o, bool boot, const std::string &command_line,
                                bool real_clock) {
    d7e::JunitReport::Run run;
    run.name = boot ? "boot" : o.program[0];
    run.timestamp = d7e::junit_timestamp();
    run.hostname = d7e::host_name();
    run.hz = o.hz;
    std::string faults;
    for (const auto &name : o.kernel_faults) faults += (faults.empty() ? "" : ",") + name;
    std::string version = d7e::version_text();
    version.pop_back();
    run.properties = {{"command line", command_line},
                      {"kernel faults", faults.empty() ? "none" : faults},
                      {"clock", real_clock ? "real" : "virtual"},
                      {"hz", std::to_string(o.hz)},
                      {"machine", version}};
    return run;
}

// A command line after the machine's name: run or boot, and its options.
struct Command {
    bool boot = false;
    Options options;
};
int parse_command(const std::vector<std::string> &args, Command &command);

// The options of a replay: the recorded run's, with the outputs (and the
// front end) this command line asks for. -1 to go on, else the exit code.
int take_recorded_run(Options &o, bool &boot, std::optional<d7e::Recording> &recording) {
    const Options given = o;
    const Options none;
    bool restoring = !given.restore.empty();
    const std::string &file = restoring ? given.restore : given.replay;
    std::string why;
    recording = d7e::read_recording(file, why);
    if (!recording) {
        d7e::print_diagnostic(std::string("machine: cannot ") + (restoring ? "restore " : "replay ") + file + ": " + why);
        return kExitUsage;
    }
    std::string build = d7e::machine_build_id();
    if (recording->header.build != build) {
        d7e::print_diagnostic("machine: replay diverged before it started: " + file +
                              " was recorded by another build of the machine (build " +
                              recording->header.build.substr(0, 16) + ", this one is " + build.substr(0, 16) +
                              ")");
        return kExitDiverged;
    }
    Command recorded;
    if (parse_command(recording->header.arguments, recorded) >= 0) {
        d7e::print_diagnostic("machine: cannot replay " + file + ": its command line does not parse");
        return kExitUsage;
    }
    // What decides the run comes from the recording; given again, it must
    // say the same.
    const Options &r = recorded.options;
    const std::pair<const char *, bool> deciding[] = {
        {"--store", given.store != none.store && given.store != r.store},
        {"--add", !given.added.empty() && given.added != r.added},
        {"--memory", given.memory_mib != none.memory_mib && given.memory_mib != r.memory_mib},
        {"--clock", given.clock != none.clock && given.clock != r.clock},
        {"--hz", given.hz != none.hz && given.hz != r.hz},
        {"--keys", !given.keys.empty() && given.keys != r.keys},
        {"--type", !given.type.empty() && given.type != r.type},
        {"--timeout", given.timeout != none.timeout && given.timeout != r.timeout},
        {"--max-ticks", !restoring && given.max_ticks != none.max_ticks && given.max_ticks != r.max_ticks},
        {"--no-getchar", given.no_getchar && !r.no_getchar},
        {"--kernel-fault", !given.kernel_faults.empty() && given.kernel_faults != r.kernel_faults},
        {"PROGRAM", !given.program.empty() && given.program != r.program},
    };
    for (const auto &[option, differs] : deciding) {
        if (!differs) continue;
        d7e::print_diagnostic(std::string("machine: ") + (restoring ? "--restore" : "--replay") +
                              " runs the recorded command line, and " + option +
                              " differs from the recording's; only --screen, --log, --log-limit, --trace, "
                              "--junit, --headless and " + (restoring ? "--max-ticks" : "--replay-pace, --gdb") +
                              " may differ");
        return kExitUsage;
    }
    o = recorded.options;
    boot = recorded.boot;
    o.record.clear();
    o.save.clear();
    o.replay = given.replay;
    o.restore = given.restore;
    // A restored run goes on past where the saved one stopped: its own
    // tick limit, if any.
    if (restoring) o.max_ticks = given.max_ticks;
    o.replay_pace = given.replay_pace;
    o.headless = given.headless;
    o.gdb = given.gdb;   // a replay may be debugged: stepping changes nothing it does
    o.gdb_wait = given.gdb_wait;
    o.screen = given.screen;
    o.log = given.log;
    o.log_limit = given.log_limit;
    o.trace = given.trace;
    o.junit = given.junit;
    o.profile = given.profile;   // the profiler changes nothing a run does
    return -1;
}

// The first program whose digest differs between the recording and the
// store now, said in words; empty when none does.
std::string first_store_difference(const std::vector<std::pair<std::string, std::string>> &recorded,
                                   const std::vector<std::pair<std::string, std::string>> &now) {
    size_t i = 0, j = 0;
    while (i < recorded.size() || j < now.size()) {
        if (j == now.size() || (i < recorded.size() && recorded[i].first < now[j].first))
            return "the store file " + recorded[i].first + " is gone since the recording";
        if (i == recorded.size() || now[j].first < recorded[i].first)
            return "the store file " + now[j].first + " was not in the store when the run was recorded";
        if (recorded[i].second != now[j].second)
            return "the store file " + now[j].first + " changed since the recording (sha256 " +
                   recorded[i].second.substr(0, 16) + " then, " + now[j].second.substr(0, 16) + " now)";
        ++i, ++j;
    }
    return "";
}

int run_machine(Options o, bool boot, const std::vector<std::string> &args, const std::string &command_line) {
    std::optional<d7e::Recording> recording;
    if (!o.save.empty()) o.record = o.save;
    if (!o.replay.empty() || !o.restore.empty()) {
        if (int code = take_recorded_run(o, boot, recording); code >= 0) return code;
    }
    if (!output_files_writable(o)) return kExitUsage;
    bool display_terminal = !o.headless && isatty(0) && isatty(1);
    if (display_terminal && d7e::terminal_cannot_place_cursor()) {
        const char *term = getenv("TERM");
        d7e::print_diagnostic(std::string("machine: the terminal (TERM=") + (term ? term : "") +
                              ") cannot move its cursor: running headless");
        display_terminal = false;
    }
    // A replay runs as the recorded run did, whatever shows it now.
    bool terminal = recording ? recording->header.terminal : display_terminal;
    // A person at a terminal wants wall-clock pacing (a game must not race);
    // everything else is repeatable by default.
    bool real_clock = recording ? recording->header.real_clock
                                : o.clock == "real" || (o.clock == "auto" && terminal);
    d7e::JunitReport junit;
    d7e::JunitReport::Run results = junit_run(o, boot, command_line, real_clock);
    // A machine that cannot run the program still writes the JUnit file
    // asked for, with the error as its one case.
    auto machine_error = [&](const std::string &line) {
        d7e::print_diagnostic(line);
        if (o.junit.empty()) return kExitUsage;
        results.stop_line = line;
        results.ends = {{d7e::JunitReport::RunCase::Kind::Error, "machine error", line, ""}};
        if (!junit.write(o.junit, results)) d7e::print_diagnostic("machine: could not write --junit " + o.junit);
        return kExitUsage;
    };
    try {
        std::vector<std::string> first = boot ? std::vector<std::string>{"init"} : o.program;
        std::string first_named = first[0];   // as given: a store name or a file's path
        std::vector<std::filesystem::path> added(o.added.begin(), o.added.end());
        // A program named with a folder is that file, added to the store.
        if (first[0].find('/') != std::string::npos) {
            if (std::string why = d7e::ProgramStore::unusable_file(first[0]); !why.empty())
                return machine_error("machine: cannot start " + first_named + ": " + why);
            added.push_back(first[0]);
            first[0] = std::filesystem::path(first[0]).filename().string();
        }
        d7e::ProgramStore store(o.store, added);
        std::vector<std::pair<std::string, std::string>> digests;
        if (recording || !o.record.empty()) digests = d7e::store_digests(store);
        if (recording) {
            std::string changed = first_store_difference(recording->header.store_digests, digests);
            if (!changed.empty()) {
                d7e::print_diagnostic("machine: replay diverged before it started: " + changed);
                return kExitDiverged;
            }
        }
        d7e::Console console;
        d7e::Keyboard keyboard;
        std::string error;
        auto keys = d7e::KeySchedule::parse("", error);
        for (const auto &text : o.keys)
            if (!keys->append(text, error)) return machine_error("machine: " + error);
        d7e::SimHost::Settings host_settings;
        host_settings.scripted_lines = o.type;
        host_settings.log_file = o.log;
        host_settings.log_limit = o.log_limit;
        host_settings.stop_when_script_used_up = !terminal && !o.type.empty();
        if (!o.junit.empty()) host_settings.observer = &junit;
        d7e::SimHost host(host_settings);

        auto frontend = display_terminal ? d7e::make_terminal_frontend(console)
                                         : d7e::make_headless_frontend(console);

        d7e::KernelSettings settings;
        settings.memory_frames = uint64_t(o.memory_mib) * 256;
        settings.clock = real_clock ? d7e::ClockMode::Real : d7e::ClockMode::Virtual;
        settings.hz = o.hz;
        settings.no_getchar = o.no_getchar;
        settings.timeout_seconds = o.timeout;
        settings.max_ticks = uint64_t(o.max_ticks);
        settings.trace_file = o.trace;
        settings.trace_limit = o.log_limit;
        for (const auto &name : o.kernel_faults) settings.faults.set(d7e::find_fault(name)->fault);
        settings.kill_reports = o.kill_reports == "summary" ? d7e::KillReports::Summary
                              : o.kill_reports == "none"    ? d7e::KillReports::None
                                                            : d7e::KillReports::All;
        // Whatever a guest does, standard error grows no more than the log may.
        d7e::bound_diagnostics(o.log_limit);

        d7e::Kernel kernel(settings, store, console, keyboard, *keys, host, *frontend);
        std::unique_ptr<d7e::RecordWriter> record_file;
        std::unique_ptr<d7e::RecordingOutside> recorder;
        std::unique_ptr<d7e::ReplayingOutside> replayer;
        if (!o.record.empty()) {
            record_file = std::make_unique<d7e::RecordWriter>(
                o.record, d7e::RecordHeader{d7e::machine_build_id(), args, real_clock, terminal, o.store, digests});
            recorder = std::make_unique<d7e::RecordingOutside>(*record_file);
            kernel.attach_outside(recorder.get());
        }
        std::unique_ptr<d7e::Snapshots> snapshots;
        // Under gdb the machine keeps snapshots whenever it can, so that gdb
        // can go back; it cannot on the real clock unrecorded.
        bool repeatable = !real_clock || !o.record.empty() || recording;
        bool keep_snapshots = o.snapshot_memory || o.snapshot_check || (!o.gdb.empty() && repeatable);
        if (keep_snapshots) {
            if (!repeatable) {
                frontend.reset();
                return machine_error("machine: snapshots need the virtual clock or --record: a run on the "
                                     "real clock cannot be followed again from one");
            }
            snapshots = std::make_unique<d7e::Snapshots>(o.snapshot_memory ? o.snapshot_memory : kDefaultSnapshotMemory,
                                                         [&] {
                                                             kernel.trace_complete();
                                                             if (record_file) record_file->flush();
                                                         },
                                                         o.snapshot_check);
            kernel.attach_checkpoints(snapshots.get());
        }
        if (recording) {
            bool paced = o.restore.empty() &&
                         (o.replay_pace == "recorded" || (o.replay_pace == "auto" && display_terminal));
            replayer = std::make_unique<d7e::ReplayingOutside>(*recording, *frontend, paced, !o.restore.empty());
            kernel.attach_outside(replayer.get());
        }
        MonitorView view(kernel, host);
        frontend->set_inspector(&view);
        std::unique_ptr<d7e::GdbStub> gdb;
        if (!o.gdb.empty()) {
            std::string unused;
            gdb = std::make_unique<d7e::GdbStub>(*d7e::parse_gdb_address(o.gdb, unused), o.gdb_wait);
            kernel.attach_debugger(gdb.get());
        }
        if (snapshots && gdb) snapshots->set_cost_factor(d7e::Snapshots::kDebuggingCostFactor);
        if (snapshots)
            snapshots->on_resume([&](const std::string &message, int fd) {
                frontend->resumed();
                kernel.resumed_from_snapshot(message, fd);
            });
        std::string why;
        int id = kernel.start_program(first, why);
        if (id < 0) {
            frontend.reset();
            return machine_error("machine: cannot start " + first_named + ": " + why);
        }
        kernel.watch_task(id);
        std::unique_ptr<d7e::Profiler> profiler = d7e::start_profiler(o.profile, store, kernel);
        if (boot) {
            kernel.set_adopter(id);
            if (!kernel.start_idle("idle", why))
                frontend->diagnostic("machine: cannot start idle: " + why + "; the machine waits instead");
        }
        d7e::StopReason reason = kernel.run();
        if (snapshots && o.snapshot_check && !snapshots->resumed() && !snapshots->kept().empty())
            snapshots->hand_over(snapshots->kept().size() / 2);
        frontend->finish();  // gives the terminal back before anything is printed
        if (snapshots && snapshots->resumed() && o.snapshot_check)
            d7e::print_diagnostic("machine: this run went back to its snapshot at instruction " +
                                  std::to_string(snapshots->resumed_at().instructions) + " (tick " +
                                  std::to_string(snapshots->resumed_at().tick) + ") and ran on from there");
        std::string cut = d7e::end_diagnostic_bound();

        d7e::Frontend::Stop why_left = frontend->why_stop();
        int signal = d7e::pending_stop_signal();
        bool record_written = true;
        if (recorder)
            record_written =
                recorder->finish(kernel.moment(), {uint32_t(reason.kind), uint32_t(why_left), uint32_t(signal)});
        std::string diverged;
        if (replayer && !replayer->live()) {
            // A run that stopped where the recorded one did stops as it did,
            // however that came about; one that diverged says where.
            bool diverged_running = !replayer->divergence().empty();
            auto recorded_end = replayer->check_end(kernel.moment(), uint32_t(reason.kind));
            if (recorded_end && recorded_end->front_end_stop != 0) {
                why_left = d7e::Frontend::Stop(recorded_end->front_end_stop);
                signal = int(recorded_end->signal);
            }
            diverged = replayer->divergence();
            if (diverged_running) reason = {d7e::StopReason::Kind::None};
        }
        Outcome outcome = outcome_of(reason, why_left, signal, first[0]);
        if (!diverged.empty()) {
            if (reason.kind != d7e::StopReason::Kind::None) d7e::print_diagnostic(outcome.stop_line);
            outcome = {"machine: replay diverged " + diverged, kExitDiverged};
        }
        d7e::print_diagnostic(outcome.stop_line);
        // Who is stuck where, when that is the question.
        std::vector<std::string> threads;
        if (reason.kind == d7e::StopReason::Kind::TimedOut || reason.kind == d7e::StopReason::Kind::Blocked)
            threads = kernel.thread_report();
        for (const auto &line : threads) d7e::print_diagnostic(line);
        for (const auto &line : host.summary()) d7e::print_diagnostic(line);
        if (snapshots && (o.snapshot_memory || o.snapshot_check)) d7e::print_diagnostic(snapshots->summary());
        if (std::string kills = kernel.kill_summary(); !kills.empty()) d7e::print_diagnostic(kills);
        if (!cut.empty()) d7e::print_diagnostic(cut);
        if (std::string lost = kernel.trace_summary(); !lost.empty()) d7e::print_diagnostic(lost);
        int code = exit_code(outcome.code, host);
        if (gdb) gdb->machine_stopped(reason.kind == d7e::StopReason::Kind::Exited ? reason.status : code);

        // Every file asked for, complete, or a word that it is not.
        std::vector<std::string> incomplete;
        if (!o.screen.empty()) {
            try {
                d7e::write_screen_file(console, o.screen);
            } catch (const std::exception &e) {
                incomplete.push_back("--screen " + o.screen);
            }
        }
        if (int e = host.log().write_error())
            incomplete.push_back("--log " + o.log + ": " + std::strerror(e));
        if (!kernel.trace_complete()) incomplete.push_back("--trace " + o.trace);
        if (!record_written) incomplete.push_back("--record " + o.record);
        if (profiler) {
            kernel.attach_profiler(nullptr);
            std::string command = boot ? "boot" : "run";
            for (const auto &word : first) command += " " + word;
            for (const auto &path : d7e::write_profile(o.profile, *profiler, command))
                incomplete.push_back("--profile " + path);
            for (const auto &line : d7e::profile_report(o.profile, *profiler)) d7e::print_diagnostic(line);
        }
        const d7e::OutputChannel &out = d7e::standard_output();
        if (out.failed() && !out.reader_gone())
            incomplete.push_back("standard output: " + std::string(std::strerror(out.error())) + ", " +
                                 std::to_string(out.lost()) + " bytes of console text not written");
        if (!o.junit.empty()) {
            results.ticks = kernel.tick();
            results.failure_marks = host.failure_marks();
            results.stop_line = outcome.stop_line;
            results.ends = junit_end_cases(reason, outcome, first[0], threads);
            if (!incomplete.empty()) {
                std::string text;
                for (const auto &what : incomplete) text += "could not write " + what + "\n";
                results.ends.push_back({d7e::JunitReport::RunCase::Kind::Error, "outputs written",
                                        "machine: could not write " + incomplete[0], text});
            }
            if (!junit.write(o.junit, results)) incomplete.push_back("--junit " + o.junit);
        }
        for (const auto &what : incomplete) d7e::print_diagnostic("machine: could not write " + what);
        if (!incomplete.empty() && (code == kExitOk || code == kExitTestsFailed)) code = kExitOutputFailed;
        return code;
    } catch (const std::exception &e) {
        return machine_error(std::string("machine: ") + e.what());
    }
}

// The width of the terminal on standard output; the help's width when
// it is not one, so that a listing piped or saved still fits.
size_t output_width() {
    winsize size{};
    if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return d7e::kHelpWidth;
    return size.ws_col;
}

// The command line as one line, for the JUnit file's properties.
std::string command_line_of(int argc, char **argv) {
    std::string line = "d7e-machine";
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        bool plain = !word.empty() && word.find_first_of(" \t\n'\"\\$`") == std::string::npos;
        line += plain ? " " + word : " '" + word + "'";
    }
    return line;
}

int parse_command(const std::vector<std::string> &args, Command &command) {
    CLI::App app{"d7e-machine"};
    app.require_subcommand(1);
    Options run_options, boot_options;
    CLI::App *run = app.add_subcommand("run", "run one program of the store (or the file, for a PROGRAM "
                                                "with a /) as the first task");
    add_options(*run, run_options);
    // Everything from PROGRAM on belongs to the program, options included.
    run->prefix_command();
    CLI::App *boot = app.add_subcommand("boot", "start init (which keeps a shell alive) and idle");
    add_options(*boot, boot_options);
    CLI::App *faults = app.add_subcommand("faults", "list the deliberate kernel faults");
    size_t faults_width = output_width();
    faults->add_option("--width", faults_width, "wrap to this many columns; 0: one line per fault")
        ->check(d7e::whole_number("columns", 0, 10000));
    app.add_subcommand("help", "this text")->allow_extras();   // "help run" too
    // `run [OPTIONS] -- PROGRAM ARG...`: everything after the first "--"
    // is the program and its arguments, whatever they look like.
    std::vector<std::string> words = args;
    std::vector<std::string> after_separator;
    if (!words.empty() && words[0] == "run") {
        for (size_t i = 1; i < words.size(); ++i) {
            if (words[i] != "--") continue;
            after_separator.assign(words.begin() + long(i) + 1, words.end());
            words.resize(i);
            break;
        }
    }
    auto usage_error = [](const std::string &line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return kExitUsage;
    };
    if (words.size() == 1 && words[0] == "--version") {
        std::fputs(d7e::version_text().c_str(), stdout);
        return kExitOk;
    }
    std::vector<char *> argv{const_cast<char *>("d7e-machine")};
    for (std::string &w : words) argv.push_back(w.data());
    try {
        app.parse(int(argv.size()), argv.data());
    } catch (const CLI::CallForHelp &) {
        std::fputs(d7e::help_text(*run, kExitCodesHelp).c_str(), stdout);
        return kExitOk;
    } catch (const CLI::ParseError &e) {
        return usage_error(d7e::error_line(e, app));
    }
    if (app.got_subcommand("help")) {
        std::fputs(d7e::help_text(*run, kExitCodesHelp).c_str(), stdout);
        return kExitOk;
    }
    if (faults->parsed()) {
        std::fputs(d7e::fault_list(faults_width).c_str(), stdout);
        return kExitOk;
    }
    if (run->parsed()) {
        run_options.program = run->remaining();
        if (!run_options.program.empty() && !after_separator.empty())
            return usage_error("machine: unexpected " + run_options.program[0] +
                               " before -- (the program goes after --)");
        if (!run_options.program.empty() && run_options.program[0].starts_with("-"))
            return usage_error("machine: unknown option " + run_options.program[0] +
                               " (d7e-machine help lists them; put -- before a program whose "
                               "name starts with -)");
        if (run_options.program.empty()) run_options.program = after_separator;
        // A replay or a restore takes its program from the recording.
        if (run_options.program.empty() && run_options.replay.empty() && run_options.restore.empty())
            return usage_error("machine: run needs a PROGRAM: d7e-machine run [OPTIONS] PROGRAM [ARG...]");
    }
    command.boot = !run->parsed();
    command.options = command.boot ? boot_options : run_options;
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command_line = command_line_of(argc, argv);
    Command command;
    if (int code = parse_command(args, command); code >= 0) return code;
    d7e::install_signal_handlers();
    return run_machine(command.options, command.boot, args, command_line);
}
