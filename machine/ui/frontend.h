// Front ends: how a person (or a test) sees the console and types keys.
// The machine calls poll() between time slices and whenever every thread
// waits; a front end never touches tasks.
#pragma once

#include <filesystem>
#include <memory>

#include "devices/console.h"
#include "devices/keyboard.h"

namespace d7e {

class Frontend {
public:
    virtual ~Frontend() = default;

    // Redraws what changed and moves typed keys into the keyboard. Waits
    // up to wait_ms for a key when wait_ms > 0 (the machine is idle).
    // Returns false when the person asked to leave the machine.
    virtual bool poll(Keyboard &keyboard, int wait_ms) = 0;

    // True when keys can still arrive (a person at a terminal); a headless
    // front end has no more keys than the schedule gives.
    virtual bool interactive() const = 0;
};

// A full-screen terminal showing the console in its colours; the key that
// leaves the machine is named in the README and on the status line.
std::unique_ptr<Frontend> make_terminal_frontend(Console &console);

// No terminal: everything written to the console is copied to standard
// output as it is written. Its poll() returns at once and moves no keys.
std::unique_ptr<Frontend> make_headless_frontend(Console &console);

// The final screen as 25 lines of text (Console::text()). Throws
// std::runtime_error when the file cannot be written.
void write_screen_file(const Console &console, const std::filesystem::path &file);

}  // namespace d7e
