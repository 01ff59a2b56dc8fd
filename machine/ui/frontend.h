// Front ends: how a person (or a script) sees the console, types keys and
// reads the machine's diagnostics. The machine calls poll() between time
// slices and whenever every thread waits; a front end never touches
// tasks. Diagnostics (kill reports, warnings) from every layer come here,
// so that nothing below the front end writes to the terminal.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "devices/console.h"
#include "devices/keyboard.h"

namespace d7e {

class Frontend {
public:
    virtual ~Frontend() = default;

    // Redraws what changed and moves typed keys into the keyboard. Waits
    // up to wait_ms for a key when wait_ms > 0 (the machine is idle; keys
    // from a pipe are taken only then, so runs repeat). Returns false
    // when the machine must stop: see why_stop().
    virtual bool poll(Keyboard &keyboard, int wait_ms) = 0;

    enum class Stop {
        None,
        UserLeft,       // the person pressed the key that leaves
        Signal,         // SIGINT, SIGTERM or SIGHUP (pending_stop_signal())
        OutputClosed,   // standard output went away or failed
    };
    virtual Stop why_stop() const = 0;

    // True while keys can still arrive: a person at a terminal, or an
    // input pipe not yet at its end.
    virtual bool interactive() const = 0;
    // True once the input the keys came from has ended.
    virtual bool input_ended() const = 0;

    // One diagnostic line for the person: shown as it comes, or kept and
    // shown when the front end finishes.
    virtual void diagnostic(const std::string &line) = 0;

    // The machine stopped: the terminal is given back (with the final
    // screen left on it) and kept diagnostics are printed. Idempotent.
    virtual void finish() = 0;
};

// A full-screen terminal showing the console in its colours; the key that
// leaves the machine is named in the README and on the status line.
std::unique_ptr<Frontend> make_terminal_frontend(Console &console);

// No full screen: console text goes to standard output as it is written
// (control bytes made visible when that is a terminal), diagnostics to
// standard error. Standard input, when it is not a terminal, is a serial
// line of keystrokes; when it is a terminal, it is read key by key.
std::unique_ptr<Frontend> make_headless_frontend(Console &console);

// A diagnostic line on standard error, escaped for what it reaches.
void print_diagnostic(const std::string &line);

// The final screen as 25 lines of text (Console::text()). Throws
// std::runtime_error when the file cannot be written.
void write_screen_file(const Console &console, const std::filesystem::path &file);

}  // namespace d7e
