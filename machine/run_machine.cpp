// The run itself: every layer built, handed the ones it may use, run, and
// its ending reported. The only file that sees every layer.
#include "run_machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "debug/gdb_stub.h"
#include "devices/console.h"
#include "devices/key_schedule.h"
#include "devices/keyboard.h"
#include "host/sim_host.h"
#include "junit_run.h"
#include "kernel/fault_catalog.h"
#include "kernel/kernel.h"
#include "outcome.h"
#include "profile/profile_files.h"
#include "recorded_run.h"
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

namespace d7e {
namespace {

// What the terminal's monitor shows of the machine.
class MonitorView : public d7e::MachineInspector {
public:
    // Holds references and copies nothing: each call asks the kernel or the host afresh, so both
    // must outlive the view.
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
    // --save stands before --record because the caller has by then copied the --save path into
    // o.record. The same path is then tried twice, and a failure is reported under the first name,
    // the one the user typed.
    const std::pair<const char *, const std::string *> files[] = {
        {"--screen", &o.screen}, {"--log", &o.log}, {"--trace", &o.trace}, {"--junit", &o.junit},
        {"--save", &o.save}, {"--record", &o.record}};
    std::vector<std::pair<const char *, const std::string *>> all(std::begin(files), std::end(files));
    for (const auto &path : o.profile.files) all.push_back({"--profile", &path});
    for (const auto &[option, path] : all) {
        if (path->empty()) continue;
        // Without O_TRUNC an existing file keeps its contents should the run not start after all.
        // O_NONBLOCK keeps the check from hanging on a named pipe that has no reader yet: the open
        // fails at once instead of waiting.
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

}  // namespace

// Returns the process's exit code. The options come by value because they are changed here. When a
// snapshot is resumed, the process that returns from this function need not be the one that
// entered it: the copy carries on with its own copy of all these locals.
int run_machine(Options o, bool boot, const std::vector<std::string> &args, const std::string &command_line) {
    std::optional<d7e::Recording> recording;
    // --save writes a recording too; messages name the option the user gave.
    const std::string record_option = o.save.empty() ? "--record" : "--save";
    // From here on o.record alone says whether the run is recorded; a --save path takes the place
    // of any --record path.
    if (!o.save.empty()) o.record = o.save;
    if (!o.replay.empty() || !o.restore.empty()) {
        // A code of zero or more is a final exit code and ends the run here; a negative one means
        // go on. Whether recording holds a value is what the code below takes as the sign of a
        // replay or a restore.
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
        // Kept apart because first[0] may be cut down to a bare file name below, while messages
        // should show what the user typed.
        std::string first_named = first[0];   // as given: a store name or a file's path
        std::vector<std::filesystem::path> added(o.added.begin(), o.added.end());
        // A program named with a folder is that file, added to the store.
        if (first[0].find('/') != std::string::npos) {
            if (std::string why = d7e::ProgramStore::unusable_file(first[0]); !why.empty())
                return machine_error("machine: cannot start " + first_named + ": " + why);
            added.push_back(first[0]);
            // The store looks programs up by name, so "build/tests/foo" adds that path to the
            // store's files and leaves "foo" as the program to start. This must come before the
            // store is built from the added list.
            first[0] = std::filesystem::path(first[0]).filename().string();
        }
        d7e::ProgramStore store(o.store, added);
        std::vector<std::pair<std::string, std::string>> digests;
        // Digests serve two ends: a recording stores them in its header, and a replay compares
        // them with the stored ones. A plain run does without them.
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
        // The script's end stops the run just when lines were given and the run counts as having
        // no terminal. In a replay that flag comes from the recording's header, so the host stops
        // by the same rule as in the recorded run.
        host_settings.stop_when_script_used_up = !terminal && !o.type.empty();
        if (!o.junit.empty()) host_settings.observer = &junit;
        d7e::SimHost host(host_settings);

        auto frontend = display_terminal ? d7e::make_terminal_frontend(console)
                                         : d7e::make_headless_frontend(console);

        d7e::KernelSettings settings;
        // There are 256 frames of 4 KiB in a MiB, so 64 MiB gives 16384 frames. The cast comes
        // first so that the product is worked out in 64 bits.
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
                // The front end is destroyed before the message is printed, just as finish() comes
                // before the report at the normal end.
                frontend.reset();
                return machine_error("machine: snapshots need the virtual clock or --record: a run on the "
                                     "real clock cannot be followed again from one");
            }
            snapshots = std::make_unique<d7e::Snapshots>(o.snapshot_memory ? o.snapshot_memory : kDefaultSnapshotMemory,
                                                         [&] {
                                                             // Called here for its flushing; the result is
                                                             // dropped and asked for again at the end. Snapshots
                                                             // runs this just before it notes the file offsets
                                                             // and forks. Bytes still buffered would exist in
                                                             // both processes, and the resumed copy would write
                                                             // them after its files were cut back to offsets that
                                                             // do not count them.
                                                             kernel.trace_complete();
                                                             if (record_file) record_file->flush();
                                                         },
                                                         o.snapshot_check);
            kernel.attach_checkpoints(snapshots.get());
        }
        if (recording) {
            // A restore runs through its recorded part as fast as it can, whatever the pace option
            // says, since it is there to reach the point where live answers begin. The last
            // argument below is what makes it go live there.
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
            // The error text is not looked at and the result is used at once, so the address must
            // have been found good before this point.
            gdb = std::make_unique<d7e::GdbStub>(*d7e::parse_gdb_address(o.gdb, unused), o.gdb_wait);
            kernel.attach_debugger(gdb.get());
        }
        // The factor sets the wait after each copy: one that took 2 ms is followed by at least 20
        // ms of running instead of 200. It has to be set before the run starts, as the first copy
        // already uses it.
        if (snapshots && gdb) snapshots->set_cost_factor(d7e::Snapshots::kDebuggingCostFactor);
        if (snapshots)
            snapshots->on_resume([&](const std::string &message, int fd) {
                // Runs inside kernel.run() of the resumed copy, before the run goes on. Snapshots
                // cuts the output files back after this handler returns, so anything it wrote to
                // one of them would be lost.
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
            // Unlike the first program, idle is not required: a failure is reported and the run
            // goes ahead.
            if (!kernel.start_idle("idle", why))
                frontend->diagnostic("machine: cannot start idle: " + why + "; the machine waits instead");
        }
        // May return in another process than the one that called it: after going back, the resumed
        // copy returns from here and makes the report, while the process that handed over never
        // gets this far.
        d7e::StopReason reason = kernel.run();
        // The check run reaches this twice. The first time nothing has been resumed, so it hands
        // over to the middle snapshot (index 2 of 5) and does not return. The resumed copy runs to
        // the end again, finds resumed() true and goes on to the report.
        if (snapshots && o.snapshot_check && !snapshots->resumed() && !snapshots->kept().empty())
            snapshots->hand_over(snapshots->kept().size() / 2);
        frontend->finish();  // gives the terminal back before anything is printed
        if (snapshots && snapshots->resumed() && o.snapshot_check)
            d7e::print_diagnostic("machine: this run went back to its snapshot at instruction " +
                                  std::to_string(snapshots->resumed_at().instructions) + " (tick " +
                                  std::to_string(snapshots->resumed_at().tick) + ") and ran on from there");
        // Lifts the limit so that the report below is printed whole. The line it returns is held
        // back and printed among the other summaries.
        std::string cut = d7e::end_diagnostic_bound();

        d7e::Frontend::Stop why_left = frontend->why_stop();
        int signal = d7e::pending_stop_signal();
        bool record_written = true;
        // The front end's reason and the signal are saved beside the stop kind because a replay
        // cannot meet them by itself; it reads them back below to end with the same outcome.
        if (recorder)
            record_written =
                recorder->finish(kernel.moment(), {uint32_t(reason.kind), uint32_t(why_left), uint32_t(signal)});
        std::string diverged;
        if (replayer && !replayer->live()) {
            // A run that stopped where the recorded one did stops as it did,
            // however that came about; one that diverged says where.
            bool diverged_running = !replayer->divergence().empty();
            // diverged_running has to be read before this call, which can itself record a
            // divergence. If the viewer left the replay, this returns nothing and the divergence
            // stays empty, so the run ends as an ordinary stop by the front end.
            auto recorded_end = replayer->check_end(kernel.moment(), uint32_t(reason.kind));
            if (recorded_end && recorded_end->front_end_stop != 0) {
                why_left = d7e::Frontend::Stop(recorded_end->front_end_stop);
                signal = int(recorded_end->signal);
            }
            diverged = replayer->divergence();
            // A run that diverged midway was stopped by the replayer, so the kernel's reason says
            // nothing about the program and is blanked. If just the end differs, the reason is
            // real, and its stop line is printed before the divergence.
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
        // The debugger gets the program's own status if it exited, otherwise the machine's code.
        // This comes before the output files are finished, so a later change of the code to an
        // output failure is not passed on.
        if (gdb) gdb->machine_stopped(reason.kind == d7e::StopReason::Kind::Exited ? reason.status : code);

        // Every file asked for, complete, or a word that it is not.
        std::vector<std::string> incomplete;
        if (!o.screen.empty()) {
            // Caught here so that one file that cannot be written does not keep the remaining
            // ones, or the JUnit report, from being finished.
            try {
                d7e::write_screen_file(console, o.screen);
            } catch (const std::exception &e) {
                incomplete.push_back("--screen " + o.screen);
            }
        }
        if (int e = host.log().write_error())
            incomplete.push_back("--log " + o.log + ": " + std::strerror(e));
        if (!kernel.trace_complete()) incomplete.push_back("--trace " + o.trace);
        if (!record_written) incomplete.push_back(record_option + " " + o.record);
        if (profiler) {
            // Detached first, so that the kernel no longer has the profiler while its results are
            // written out.
            kernel.attach_profiler(nullptr);
            std::string command = boot ? "boot" : "run";
            for (const auto &word : first) command += " " + word;
            for (const auto &path : d7e::write_profile(o.profile, *profiler, command))
                incomplete.push_back("--profile " + path);
            for (const auto &line : d7e::profile_report(o.profile, *profiler)) d7e::print_diagnostic(line);
        }
        const d7e::OutputChannel &out = d7e::standard_output();
        // A reader that closed the pipe early, as head does, is no failure; other write errors
        // are.
        if (out.failed() && !out.reader_gone())
            incomplete.push_back("standard output: " + std::string(std::strerror(out.error())) + ", " +
                                 std::to_string(out.lost()) + " bytes of console text not written");
        // Written last, because it reports the outputs that failed before it. Its own failure can
        // then show up just on standard error and in the exit code.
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
        // An output failure replaces success or failed tests, but not a code that tells of
        // something graver, such as a diverged replay.
        if (!incomplete.empty() && (code == kExitOk || code == kExitTestsFailed)) code = kExitOutputFailed;
        return code;
    } catch (const std::exception &e) {
        // The front end was created inside the try block, so it is already destroyed when this
        // message is printed; junit and results stand outside it and can still be used.
        return machine_error(std::string("machine: ") + e.what());
    }
}

}  // namespace d7e
