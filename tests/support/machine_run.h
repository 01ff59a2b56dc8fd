// Runs d7e-machine as a child process, the way a user would, and hands
// back everything it produced: exit code, standard output and error, the
// host log, the final screen and (on request) the system-call trace.
#pragma once

#include <string>
#include <vector>

namespace d7e::test {

struct MachineRun {
    int exit_code = -1;          // the machine's own exit code
    std::string out;             // standard output (headless console text)
    std::string err;             // standard error ("machine: ..." lines)
    std::string log;             // the host log, one line per entry
    std::string screen;          // final screen, 25 lines
    std::string trace;           // system-call trace, if asked for
    long peak_kib = 0;           // the machine's peak resident memory
    double cpu_seconds = 0;      // its processor time, user and system

    std::vector<std::string> log_lines() const;
    std::vector<std::string> screen_lines() const;
    std::vector<std::string> trace_lines() const;
};

struct RunOptions {
    bool trace = false;          // pass --trace and collect it
    std::string input;           // bytes on the machine's standard input
    std::string machine;         // the binary to run; empty: machine_path()
};

// Paths baked in by the build.
std::string machine_path();      // the d7e-machine binary
std::string store_path();        // the real program store
std::string fixture_store_path();// guest fixtures made for the tests

// args are the machine's arguments after the binary, e.g.
// {"run", "--store", fixture_store_path(), "exitcode", "7"}.
// --log, --screen and a generous --timeout are added unless given.
MachineRun run_machine(const std::vector<std::string> &args,
                       const RunOptions &options = {});

// Any program, the same way: argv[0] is its path; input goes to its
// standard input.
struct ProcessRun {
    int exit_code = -1;          // exit code, or 128 + the signal that ended it
    std::string out;             // standard output
    std::string err;             // standard error
    long peak_kib = 0;           // peak resident memory, from the kernel's accounting
    double cpu_seconds = 0;      // processor time, user and system, from the same
};
ProcessRun run_process(const std::vector<std::string> &argv, const std::string &input = {});

// args as the null-terminated vector exec and spawn take; the pointers
// point into args, which must outlive the result.
std::vector<char *> exec_argv(std::vector<std::string> &args);

std::vector<std::string> split_lines(const std::string &text);

// A loopback port nothing listens on now (the system's pick for port 0).
int free_port();

}  // namespace d7e::test
