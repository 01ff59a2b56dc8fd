// Front ends: how a person (or a script) sees the console, types keys and
// reads the machine's diagnostics. The machine calls poll() between time
// slices and whenever every thread waits; a front end never touches
// tasks. Diagnostics (kill reports, warnings) from every layer come here,
// so that nothing below the front end writes to the terminal.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/console.h"
#include "devices/keyboard.h"
#include "devices/operator.h"

namespace d7e {

// What a front end's monitor may look at while the machine is stopped
// between slices: the live threads (one line each: id, program, state,
// where) and the host log's last lines.
class MachineInspector {
public:
    virtual ~MachineInspector() = default;
    virtual std::vector<std::string> threads() = 0;
    virtual std::vector<std::string> log_tail() = 0;
};

// What the kernel asks of a front end (poll, interactive, input_ended,
// diagnostic) is the Operator interface; a false poll() is explained by
// why_stop().
class Frontend : public Operator {
public:
    enum class Stop {
        None,
        UserLeft,       // the person pressed the key that leaves
        Signal,         // SIGINT, SIGTERM or SIGHUP (pending_stop_signal())
        OutputClosed,   // standard output went away or failed
    };
    virtual Stop why_stop() const = 0;

    // Where the monitor looks (not owned; may stay unset: it then shows
    // diagnostics only).
    void set_inspector(MachineInspector *inspector) { inspector_ = inspector; }

    // The machine stopped: the terminal is given back (with the final
    // screen left on it) and kept diagnostics are printed. Idempotent.
    virtual void finish() = 0;

    // This process is a snapshot of the machine gone on in the place of the
    // one that drew the terminal: what the terminal shows is not what this
    // one last drew, so it draws everything again.
    virtual void resumed() {}

protected:
    MachineInspector *inspector_ = nullptr;
};

// A full-screen terminal showing the console in its colours; the key that
// leaves the machine is named in the README and on the status line.
std::unique_ptr<Frontend> make_terminal_frontend(Console &console);
// Whether standard output is a terminal of a known type that cannot move
// its cursor (TERM=dumb, say), where no full screen can be drawn.
bool terminal_cannot_place_cursor();

// No full screen: console text goes to standard output as it is written
// (control bytes made visible when that is a terminal), diagnostics to
// standard error. Standard input, when it is not a terminal, is a serial
// line of keystrokes; when it is a terminal, it is read key by key.
std::unique_ptr<Frontend> make_headless_frontend(Console &console);

// A diagnostic line on standard error, escaped for what it reaches.
void print_diagnostic(const std::string &line);
// From now on standard error takes diagnostics up to limit bytes; past it
// one line says so and the rest are counted.
void bound_diagnostics(uint64_t limit);
// Lifts the bound (the closing lines are always written): the line that
// counts what was not written, or empty.
std::string end_diagnostic_bound();

// The final screen as 25 lines of text (Console::text()). Throws
// std::runtime_error when the file cannot be written.
void write_screen_file(const Console &console, const std::filesystem::path &file);

}  // namespace d7e
