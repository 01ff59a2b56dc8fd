// How a run of the machine ends, as its user sees it: the exit codes and
// their help text, the one "machine: ..." stop line a stop reason gives,
// and the turn a failing test gives to an otherwise clean exit.
#pragma once

#include <string>

#include "host/sim_host.h"
#include "kernel/kernel.h"
#include "ui/frontend.h"

namespace d7e {

// Exit codes of the machine.
inline constexpr int kExitOk = 0;           // status 0, halted, script finished, left by the user
inline constexpr int kExitFailed = 1;       // the program exited with a non-zero status
inline constexpr int kExitUsage = 2;        // bad command line, unusable store, program not startable
inline constexpr int kExitBlocked = 3;      // every thread blocked for good
inline constexpr int kExitTimedOut = 4;     // --timeout or --max-ticks reached
inline constexpr int kExitTestsFailed = 5;  // otherwise 0, but a verdict failed or a failure mark was set
inline constexpr int kExitOutputFailed = 6; // otherwise 0 or 5, but an output could not be written
inline constexpr int kExitDiverged = 7;     // a replay did not do what the recorded run did
inline constexpr int kExitKilled = 139;     // the program (or init) was killed by a fault no handler serves
// Stopped by a signal: 128 + its number, as the shell reports a process it
// ended; standard output closed by its reader: as if SIGPIPE had ended it.
inline constexpr int kExitOutputClosed = 128 + 13;

inline constexpr const char *kExitCodesHelp =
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

// The stop line and the exit code its reason gives.
struct Outcome {
    std::string stop_line;
    int code;
};

// The stop line and exit code of a run that stopped for r; why_left and
// signal say how the front end ended it, first names the first program.
Outcome outcome_of(const StopReason &r, Frontend::Stop why_left, int signal, const std::string &first);

// A run that would end well but reported a failing test must not look
// clean to a script that reads only the exit code.
int exit_code(int code, const SimHost &host);

}  // namespace d7e
