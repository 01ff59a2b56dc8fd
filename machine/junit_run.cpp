// The JUnit file's run record and its end cases.
#include "junit_run.h"

#include "command_line.h"

namespace d7e {

// Builds both ends of a run's JUnit record: junit_run collects the name, time, host and settings,
// and junit_end_cases turns the way the run stopped into at most one extra case. A kill outranks
// the exit code; otherwise kExitOk adds nothing, kExitFailed gives a failure, and other codes give
// an error carrying the thread lines.
std::vector<d7e::JunitReport::RunCase> junit_end_cases(const d7e::StopReason &r, const Outcome &outcome,
                                                       const std::string &first,
                                                       const std::vector<std::string> &threads) {
    using Case = d7e::JunitReport::RunCase;
    std::string text;
    for (const auto &line : threads) text += line + "\n";
    if (r.kind == d7e::StopReason::Kind::Exited && r.killed)
        return {{Case::Kind::Error, first + " killed", outcome.stop_line, r.kill_report + "\n"}};
    // In the default branch a stop line without a space is kept whole, because npos + 1 wraps to
    // 0.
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

d7e::JunitReport::Run junit_run(const Options &o, bool boot, const std::string &command_line,
                                bool real_clock) {
    d7e::JunitReport::Run run;
    // Unless boot is set, o.program must hold at least one entry.
    run.name = boot ? "boot" : o.program[0];
    run.timestamp = d7e::junit_timestamp();
    run.hostname = d7e::host_name();
    run.hz = o.hz;
    std::string faults;
    for (const auto &name : o.kernel_faults) faults += (faults.empty() ? "" : ",") + name;
    std::string version = d7e::version_text();
    // Drops the text's last character; the text must not be empty, as pop_back would then be
    // undefined.
    version.pop_back();
    run.properties = {{"command line", command_line},
                      {"kernel faults", faults.empty() ? "none" : faults},
                      {"clock", real_clock ? "real" : "virtual"},
                      {"hz", std::to_string(o.hz)},
                      {"machine", version}};
    return run;
}

}  // namespace d7e
