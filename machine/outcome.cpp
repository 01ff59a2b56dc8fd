// The stop line and exit code of each way a run ends.
#include "outcome.h"

#include <cstring>

#include "ui/output_channel.h"
#include "ui/signals.h"

namespace d7e {

// Turns the end of a run into its closing line and exit code, in two steps. A reason the machine
// itself reports wins; only when it has none, or the user left, does the cause for leaving the
// front end decide. The code then goes through a second function, which lets failed tests spoil an
// otherwise good result.
Outcome outcome_of(const d7e::StopReason &r, d7e::Frontend::Stop why_left, int signal, const std::string &first) {
    using K = d7e::StopReason::Kind;
    using S = d7e::Frontend::Stop;
    switch (r.kind) {
    case K::Exited:
        // Being killed outranks the status, so a killed program with status 0 still counts as
        // killed. A status of 3 appears only in the text; the code is kExitFailed.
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
        // The shell convention: signal 2 gives 130.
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

int exit_code(int code, const d7e::SimHost &host) {
    // An earlier failure keeps its more specific code, even when tests failed too.
    if (code != kExitOk) return code;
    bool failed = host.failure_marks() > 0 || host.verdicts().failed() > 0;
    return failed ? kExitTestsFailed : kExitOk;
}

}  // namespace d7e
