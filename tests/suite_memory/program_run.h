// Helpers for running one test program of the store on the machine and
// reading what it left behind: its exit status, its marker lines and the
// other lines of the host log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::test::suite_memory {

inline const std::string kMarker = "(^_^)_";

// The marker line of a label: prefix, label, text.
inline std::string marker(const std::string &label, const std::string &text) {
    return kMarker + label + text;
}

// One system call as the machine's trace shows it.
struct Call {
    int tid = 0;
    std::string name;
    std::vector<std::string> args;   // as printed: numbers in decimal or 0x hex
    std::string result;              // a number or "(no return)"
};

long long number(const std::string &text);   // decimal or 0x hex

struct ProgramRun {
    MachineRun machine;
    std::vector<std::string> log;          // every host-log line, in order
    std::optional<int> status;             // from "machine: NAME exited with status N"
    bool timed_out = false;                // "machine: timed out"

    std::vector<std::string> markers() const;       // lines that start with the prefix
    std::vector<std::string> other_lines() const;   // the rest
    int stderr_count(const std::string &needle) const;
    std::vector<Call> calls() const;                // needs ProgramOptions::trace
    std::vector<Call> calls_of(const std::string &name) const;
};

struct ProgramOptions {
    std::string store;                     // default: the real program store
    std::vector<std::string> machine_args; // e.g. {"--memory", "8"}
    bool trace = false;
    int timeout_seconds = 60;
    long max_ticks = 2000000;
};

// Runs program with args; always bounded by --timeout and --max-ticks.
ProgramRun run_program(const std::string &program, const std::vector<std::string> &args = {},
                       const ProgramOptions &options = {});

bool starts_with(const std::string &text, const std::string &prefix);
bool ends_with(const std::string &text, const std::string &suffix);

// The diagnostics the runtime's stack growth writes before it hands a
// fault back to the kernel.
bool is_too_far_line(const std::string &line);
bool is_cannot_expand_line(const std::string &line);

// Output of a host tool (nm, readelf, objdump) run on a file.
std::string tool_output(const std::string &command);

}  // namespace d7e::test::suite_memory
