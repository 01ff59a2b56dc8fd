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

constexpr const char *kExitCodesHelp =
    "Exit codes:\n"
    "  0  the program exited with status 0, the machine halted, the script\n"
    "     finished, or the user left\n"
    "  1  the program (or init) exited with a non-zero status\n"
    "  2  bad command line, unreadable store, or the program could not start\n"
    "  3  every thread blocked for good\n"
    "  4  timed out (--timeout or --max-ticks)\n"
    "  5  a test verdict was FAIL or a failure mark was set, where the\n"
    "     code would otherwise be 0\n"
    "  6  a file asked for (--log, --trace, --screen, --junit) or standard\n"
    "     output could not be written completely, where the code would\n"
    "     otherwise be 0 or 5\n"
    "  128+N  stopped by signal N (SIGINT 130, SIGHUP 129, SIGTERM 143);\n"
    "     141 when standard output was closed by its reader\n";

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

// A limit must be a number above zero: 0 or less would stop a run before
// it starts (or never), which nobody means.
CLI::Validator above_zero(const char *unit) {
    return CLI::Validator(
        [unit](std::string &text) -> std::string {
            char *end = nullptr;
            double value = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != '\0') return "'" + text + "' is not a number";
            if (!(value > 0)) return "must be more than 0 " + std::string(unit) + ", not " + text;
            return "";
        },
        std::string(unit) + " > 0");
}

void add_options(CLI::App &app, Options &o) {
    app.add_option("--store", o.store, "program store directory")->capture_default_str();
    app.add_option("--add", o.added, "put FILE into the store, under its file name (repeatable)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    app.add_option("--memory", o.memory_mib, "physical memory in MiB")
        ->check(CLI::Range(1, 3072))->capture_default_str();
    app.add_option("--clock", o.clock,
                   "virtual (repeatable runs), real (wall time), or auto: real on a "
                   "terminal, virtual otherwise")
        ->check(CLI::IsMember({"auto", "virtual", "real"}))->capture_default_str();
    app.add_option("--hz", o.hz, "ticks per second of the real clock")
        ->check(CLI::Range(1u, 100000u))->capture_default_str();
    app.add_flag("--headless", o.headless, "no terminal front end; console text to stdout");
    // One value per occurrence, so that PROGRAM may follow.
    app.add_option("--keys", o.keys, "keys to type (repeatable, appended; {N} waits N ticks)")
        ->allow_extra_args(false);
    app.add_option("--screen", o.screen, "write the final screen to this file");
    app.add_option("--log", o.log, "write the host log to this file");
    app.add_option("--log-limit", o.log_limit,
                   "largest host log file, and trace file (bytes, or with a unit: 512KiB, "
                   "64MiB); later lines are counted, not written")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::Range(uint64_t(1024), std::numeric_limits<uint64_t>::max()))
        ->capture_default_str();
    app.add_option("--type", o.type, "a line for the shell to read (repeatable)")
        ->allow_extra_args(false);
    app.add_option("--timeout", o.timeout, "stop after this many wall-clock seconds (more than 0)")
        ->check(above_zero("seconds"));
    app.add_option("--max-ticks", o.max_ticks, "stop after this many clock ticks (at least 1)")
        ->check(above_zero("ticks"));
    app.add_option("--trace", o.trace, "write one line per system call to this file");
    app.add_option("--junit", o.junit, "write the test verdicts to this file as JUnit XML");
    app.add_flag("--no-getchar", o.no_getchar, "getchar returns a negative value");
    app.add_option("--kernel-fault", o.kernel_faults,
                   "break one promise of the kernel (repeatable), for testing the tests")
        ->allow_extra_args(false)
        ->check(CLI::IsMember(d7e::fault_names()));
    auto *gdb = app.add_option("--gdb", o.gdb,
                               "let gdb attach: PORT, :PORT or localhost:PORT (127.0.0.1 only)")
                    ->check(CLI::Validator(
                        [](std::string &text) {
                            std::string why;
                            return d7e::parse_gdb_address(text, why) ? std::string() : why;
                        },
                        "PORT"));
    app.add_flag("--gdb-wait", o.gdb_wait, "hold before the first instruction until gdb attaches")
        ->needs(gdb);
    app.add_option("--kill-reports", o.kill_reports,
                   "kill reports as they happen, as one line of counts at the end, or none "
                   "(the log keeps them)")
        ->check(CLI::IsMember({"all", "summary", "none"}))->capture_default_str();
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
                r.status == 0 ? kExitOk : kExitFailed};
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

int run_machine(const Options &o, bool boot) {
    if (!output_files_writable(o)) return kExitUsage;
    std::vector<std::string> first = boot ? std::vector<std::string>{"init"} : o.program;
    std::string first_named = first[0];   // as given: a store name or a file's path
    std::vector<std::filesystem::path> added(o.added.begin(), o.added.end());
    // A program named with a folder is that file, added to the store.
    if (first[0].find('/') != std::string::npos) {
        if (std::string why = d7e::ProgramStore::unusable_file(first[0]); !why.empty()) {
            d7e::print_diagnostic("machine: cannot start " + first_named + ": " + why);
            return kExitUsage;
        }
        added.push_back(first[0]);
        first[0] = std::filesystem::path(first[0]).filename().string();
    }
    d7e::ProgramStore store(o.store, added);
    d7e::Console console;
    d7e::Keyboard keyboard;
    std::string error;
    auto keys = d7e::KeySchedule::parse("", error);
    for (const auto &text : o.keys) {
        if (!keys->append(text, error)) {
            d7e::print_diagnostic("machine: bad --keys text: " + error);
            return kExitUsage;
        }
    }
    bool terminal = !o.headless && isatty(0) && isatty(1);
    if (terminal && d7e::terminal_cannot_place_cursor()) {
        const char *term = getenv("TERM");
        d7e::print_diagnostic(std::string("machine: the terminal (TERM=") + (term ? term : "") +
                              ") cannot move its cursor: running headless");
        terminal = false;
    }
    d7e::SimHost::Settings host_settings;
    host_settings.scripted_lines = o.type;
    host_settings.log_file = o.log;
    host_settings.log_limit = o.log_limit;
    host_settings.stop_when_script_used_up = !terminal && !o.type.empty();
    d7e::JunitReport junit;
    if (!o.junit.empty()) host_settings.observer = &junit;
    d7e::SimHost host(host_settings);

    auto frontend = terminal ? d7e::make_terminal_frontend(console)
                             : d7e::make_headless_frontend(console);

    d7e::KernelSettings settings;
    settings.memory_frames = uint64_t(o.memory_mib) * 256;
    // A person at a terminal wants wall-clock pacing (a game must not race);
    // everything else is repeatable by default.
    bool real_clock = o.clock == "real" || (o.clock == "auto" && terminal);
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
        std::string why;
        gdb = std::make_unique<d7e::GdbStub>(*d7e::parse_gdb_address(o.gdb, why), o.gdb_wait);
        kernel.attach_debugger(gdb.get());
    }
    std::string why;
    int id = kernel.start_program(first, why);
    if (id < 0) {
        frontend.reset();
        d7e::print_diagnostic("machine: cannot start " + first_named + ": " + why);
        return kExitUsage;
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
    if (reason.kind == d7e::StopReason::Kind::TimedOut || reason.kind == d7e::StopReason::Kind::Blocked)
        for (const auto &line : kernel.thread_report()) d7e::print_diagnostic(line);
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
    if (!o.junit.empty() &&
        !junit.write(o.junit, boot ? "boot" : first[0], host.failure_marks(), outcome.stop_line))
        incomplete.push_back("--junit " + o.junit);
    if (int e = host.log().write_error())
        incomplete.push_back("--log " + o.log + ": " + std::strerror(e));
    if (!kernel.trace_complete()) incomplete.push_back("--trace " + o.trace);
    const d7e::OutputChannel &out = d7e::standard_output();
    if (out.failed() && !out.reader_gone())
        incomplete.push_back("standard output: " + std::string(std::strerror(out.error())) + ", " +
                             std::to_string(out.lost()) + " bytes of console text not written");
    for (const auto &what : incomplete) d7e::print_diagnostic("machine: could not write " + what);
    if (!incomplete.empty() && (code == kExitOk || code == kExitTestsFailed)) code = kExitOutputFailed;
    return code;
}

// The width of the terminal on standard output, 0 when it is not one.
size_t terminal_width() {
    winsize size{};
    if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"d7e-machine: runs the programs of the program store"};
    app.footer(kExitCodesHelp);
    app.require_subcommand(1);
    Options run_options, boot_options;
    CLI::App *run = app.add_subcommand(
        "run", "run one program of the store (or the file, for a PROGRAM with a /) as the first task: "
               "run [OPTIONS] PROGRAM [ARG...]");
    add_options(*run, run_options);
    // Everything from PROGRAM on belongs to the program, options included.
    run->prefix_command();
    CLI::App *boot = app.add_subcommand("boot", "start init (which keeps a shell alive) and idle");
    add_options(*boot, boot_options);
    CLI::App *faults = app.add_subcommand(
        "faults", "list the deliberate kernel faults (--kernel-fault): the promise each breaks and what it does instead");
    size_t faults_width = terminal_width();
    faults->add_option("--width", faults_width,
                       "wrap to this many columns; 0: one line per fault (default: the "
                       "terminal's width, 0 when not on a terminal)");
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
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }
    if (faults->parsed()) {
        std::fputs(d7e::fault_list(faults_width).c_str(), stdout);
        return kExitOk;
    }
    if (run->parsed()) {
        run_options.program = run->remaining();
        if (!run_options.program.empty() && !after_separator.empty()) {
            std::fprintf(stderr, "machine: unexpected %s before --\n", run_options.program[0].c_str());
            return kExitUsage;
        }
        if (!run_options.program.empty() && run_options.program[0].starts_with("-")) {
            std::fprintf(stderr,
                         "machine: unknown option %s (run --help lists them; put -- before a "
                         "program whose name starts with -)\n",
                         run_options.program[0].c_str());
            return kExitUsage;
        }
        if (run_options.program.empty()) run_options.program = after_separator;
        if (run_options.program.empty()) {
            std::fprintf(stderr, "machine: run needs a PROGRAM\n%s", run->help().c_str());
            return kExitUsage;
        }
    }
    d7e::install_signal_handlers();
    try {
        return run->parsed() ? run_machine(run_options, false) : run_machine(boot_options, true);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "machine: %s\n", e.what());
        return kExitUsage;
    }
}
