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
    "  6    a file asked for (--log, --trace, --screen, --junit) or standard\n"
    "       output could not be written completely, where the code would\n"
    "       otherwise be 0 or 5\n"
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
    std::string kill_reports = "all";
};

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
    app.add_option("--kill-reports", o.kill_reports,
                   "all (default): each kill reported as it happens; summary: one line of "
                   "counts at the end; none; the log keeps the reports")
        ->type_name("WHICH")->check(d7e::one_of({"all", "summary", "none"}));
}

// The stop line and the exit code its reason gives.
struct Outcome {
    std::string stop_line;
    int code;
};

Outcome outcome_of(const d7e::StopReason &r, d7e::Frontend::Stop why_left, const std::string &first) {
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
        int signal = d7e::pending_stop_signal();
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
        {"--screen", &o.screen}, {"--log", &o.log}, {"--trace", &o.trace}, {"--junit", &o.junit}};
    for (const auto &[option, path] : files) {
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

int run_machine(const Options &o, bool boot, const std::string &command_line) {
    if (!output_files_writable(o)) return kExitUsage;
    bool terminal = !o.headless && isatty(0) && isatty(1);
    if (terminal && d7e::terminal_cannot_place_cursor()) {
        const char *term = getenv("TERM");
        d7e::print_diagnostic(std::string("machine: the terminal (TERM=") + (term ? term : "") +
                              ") cannot move its cursor: running headless");
        terminal = false;
    }
    // A person at a terminal wants wall-clock pacing (a game must not race);
    // everything else is repeatable by default.
    bool real_clock = o.clock == "real" || (o.clock == "auto" && terminal);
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

        auto frontend = terminal ? d7e::make_terminal_frontend(console)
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
        MonitorView view(kernel, host);
        frontend->set_inspector(&view);
        std::unique_ptr<d7e::GdbStub> gdb;
        if (!o.gdb.empty()) {
            std::string unused;
            gdb = std::make_unique<d7e::GdbStub>(*d7e::parse_gdb_address(o.gdb, unused), o.gdb_wait);
            kernel.attach_debugger(gdb.get());
        }
        std::string why;
        int id = kernel.start_program(first, why);
        if (id < 0) {
            frontend.reset();
            return machine_error("machine: cannot start " + first_named + ": " + why);
        }
        kernel.watch_task(id);
        if (boot) {
            kernel.set_adopter(id);
            if (!kernel.start_idle("idle", why))
                frontend->diagnostic("machine: cannot start idle: " + why + "; the machine waits instead");
        }
        d7e::StopReason reason = kernel.run();
        frontend->finish();  // gives the terminal back before anything is printed
        std::string cut = d7e::end_diagnostic_bound();

        Outcome outcome = outcome_of(reason, frontend->why_stop(), first[0]);
        d7e::print_diagnostic(outcome.stop_line);
        // Who is stuck where, when that is the question.
        std::vector<std::string> threads;
        if (reason.kind == d7e::StopReason::Kind::TimedOut || reason.kind == d7e::StopReason::Kind::Blocked)
            threads = kernel.thread_report();
        for (const auto &line : threads) d7e::print_diagnostic(line);
        for (const auto &line : host.summary()) d7e::print_diagnostic(line);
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

}  // namespace

int main(int argc, char **argv) {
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
    const std::string command_line = command_line_of(argc, argv);
    // `run [OPTIONS] -- PROGRAM ARG...`: everything after the first "--"
    // is the program and its arguments, whatever they look like.
    std::vector<std::string> after_separator;
    if (argc > 1 && std::string(argv[1]) == "run") {
        for (int i = 2; i < argc; ++i) {
            if (std::string(argv[i]) != "--") continue;
            after_separator.assign(argv + i + 1, argv + argc);
            argc = i;
            break;
        }
    }
    auto usage_error = [](const std::string &line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return kExitUsage;
    };
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::fputs(d7e::version_text().c_str(), stdout);
        return kExitOk;
    }
    try {
        app.parse(argc, argv);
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
        if (run_options.program.empty())
            return usage_error("machine: run needs a PROGRAM: d7e-machine run [OPTIONS] PROGRAM [ARG...]");
    }
    d7e::install_signal_handlers();
    return run->parsed() ? run_machine(run_options, false, command_line)
                         : run_machine(boot_options, true, command_line);
}
