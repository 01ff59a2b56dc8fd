// The signals a person or the system sends the machine. SIGINT, SIGTERM
// and SIGHUP ask it to stop: the front end sees the request at its next
// poll and the machine stops as it would for any other reason, so every
// file is complete and the terminal is given back. A second one while the
// first is being served ends the process at once, giving the terminal
// back first. SIGPIPE is ignored: a reader that goes away is a write error
// the machine reports. A crash signal gives the terminal back before the
// process ends as it would have.
#pragma once

#include <termios.h>

#include <string>

namespace d7e {

// Once, before any terminal is taken over.
void install_signal_handlers();

// The stop signal received, or 0.
int pending_stop_signal();

// Its name, e.g. "SIGTERM".
std::string signal_name(int signal);

// The terminal to give back if the process has to end inside a signal
// handler: the settings to restore on fd and the bytes that leave full
// screen. Copied, so the handler needs nothing that could be freed.
void set_terminal_to_restore(int fd, const termios &settings, const std::string &leave_bytes);
void clear_terminal_to_restore();

}  // namespace d7e
