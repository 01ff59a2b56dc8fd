// Helpers of the runtime's host tests: reading what a guest check logged,
// the program's exit status and the system calls in the trace.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::test {

// A guest check's log: "ok NAME" lines, "FAIL ..." lines and the number of
// cases it said it ran ("checked N"), -1 if that line never came.
struct GuestChecks {
    std::vector<std::string> passed;
    std::vector<std::string> failed;
    int declared = -1;
};

GuestChecks read_checks(const MachineRun &run);

// The status from "machine: PROGRAM exited with status N", if present.
std::optional<int> exit_status(const MachineRun &run);

// One traced system call: "print(13, \"Hello\")" and its result text.
struct TracedCall {
    std::string name;
    std::vector<std::string> args;   // split at top-level ", "
    std::string result;
};

std::vector<TracedCall> traced_calls(const MachineRun &run, const std::string &name = "");

// Runs a program of the fixture store with extra machine options before it.
MachineRun run_fixture(const std::vector<std::string> &program,
                       const std::vector<std::string> &options = {}, bool trace = false);

// The log without the lines the program logs about itself ("stack ...").
std::vector<std::string> log_lines_without(const MachineRun &run, const std::string &prefix);

}  // namespace d7e::test
