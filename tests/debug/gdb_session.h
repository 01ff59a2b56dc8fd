// One debugging session as a user has it: the machine started with --gdb
// PORT --gdb-wait, and the system's gdb in batch mode attached to it with
// a list of commands. Both outputs are collected.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "scratch_dir.h"

namespace d7e::test {

struct GdbSession {
    std::string gdb;             // gdb's standard output and error
    int machine_exit = -1;       // the machine's exit code
    std::string machine_out;     // its standard output (the console)
    std::string machine_err;     // its standard error
};

// Runs program (with its arguments) from the fixture store (or store)
// under gdb, which loads the same executable for its symbols (unless
// told_the_file is false: then it learns it from the machine) and runs
// commands. With interrupt_when, gdb gets SIGINT, as when a person
// presses Ctrl-C in it, once the program has printed that text.
GdbSession debug_session(const std::vector<std::string> &program,
                         const std::vector<std::string> &commands,
                         const std::string &interrupt_when = "",
                         const std::vector<std::string> &machine_options = {},
                         const std::string &store = "", bool told_the_file = true);

// The same for the whole system booted from the real store; gdb learns
// each task's program from the machine.
GdbSession debug_boot_session(const std::vector<std::string> &commands,
                              const std::string &interrupt_when = "",
                              const std::vector<std::string> &machine_options = {});

// The machine running program from the fixture store (with options
// before it), held before its first instruction for a debugger, and a
// raw line to its stub: for what gdb itself never sends. An option
// "--gdb" in options replaces the plain port, and "{port}" in them is the
// port.
class StubLine {
public:
    // Without hold_first (no --gdb-wait) the line is opened once the
    // program has printed something.
    explicit StubLine(const std::vector<std::string> &program, const std::vector<std::string> &options = {},
                      bool connect_now = true, bool hold_first = true);
    ~StubLine();
    StubLine(const StubLine &) = delete;
    StubLine &operator=(const StubLine &) = delete;

    // Opens the line (once the machine waits, when not at once).
    void connect();
    void send(const std::string &bytes);
    // What arrives until it ends with until, or 10 s pass.
    std::string receive_until(const std::string &until);
    // What arrives up to the end of the next packet ("+$...#cs", the
    // acknowledgement included), or "" after 10 s.
    std::string receive_packet();
    // Closes this end: gdb gone.
    void hang_up();
    // Another connection to the same stub, as a second gdb would open; its
    // socket.
    int connect_another() const;

    pid_t machine() const { return machine_; }
    int port() const { return std::stoi(port_); }
    // The machine's exit code, waiting up to 20 s (then it is killed: -1),
    // and all it wrote to standard error and output.
    int machine_exit();
    std::string machine_errors() const;
    std::string machine_output() const;

private:
    ScratchDir dir_;
    std::string port_;
    int machine_ = -1;   // its process id
    int socket_ = -1;
    int exit_ = -2;
    std::string pending_;   // received past the last packet taken
};

// "$payload#checksum".
std::string packet(const std::string &payload);

// The line of source file that holds "MARK marker".
int marked_line(const std::string &file, const std::string &marker);

// gdb's output must match each pattern, in order (a test failure names
// the first that does not).
void expect_in_order(const std::string &output, const std::vector<std::string> &patterns);

}  // namespace d7e::test
