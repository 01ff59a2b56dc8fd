// Signal handlers (see signals.h). A handler only sets a flag, or, when
// the process must end, restores the terminal with calls that are safe
// in a handler (tcsetattr, write) and ends it.
#include "ui/signals.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace d7e {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

struct TerminalToRestore {
    volatile std::sig_atomic_t armed = 0;
    int fd = -1;
    termios settings{};
    char leave[256] = {};
    size_t leave_size = 0;
};
TerminalToRestore g_terminal;

void restore_terminal_now() {
    if (!g_terminal.armed) return;
    g_terminal.armed = 0;
    if (g_terminal.leave_size > 0) {
        ssize_t ignored = ::write(g_terminal.fd, g_terminal.leave, g_terminal.leave_size);
        (void)ignored;
    }
    tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.settings);
}

void on_stop_signal(int signal) {
    if (g_stop_signal != 0) {
        restore_terminal_now();
        _exit(128 + signal);
    }
    g_stop_signal = signal;
}

void on_crash_signal(int signal) {
    restore_terminal_now();
    // The handler was installed to run once: the signal raised again ends
    // the process the way it would have ended.
    raise(signal);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

void handle(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void install_signal_handlers() {
    for (int s : kStopSignals) handle(s, on_stop_signal, SA_RESTART);
    handle(SIGPIPE, SIG_IGN, 0);
}

int pending_stop_signal() { return g_stop_signal; }

std::string signal_name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
    }
}

void set_terminal_to_restore(int fd, const termios &settings, const std::string &leave_bytes) {
    g_terminal.armed = 0;
    g_terminal.fd = fd;
    g_terminal.settings = settings;
    g_terminal.leave_size = std::min(leave_bytes.size(), sizeof g_terminal.leave);
    memcpy(g_terminal.leave, leave_bytes.data(), g_terminal.leave_size);
    g_terminal.armed = 1;
    // Only while there is a terminal to give back: otherwise a crash is
    // left to whatever else handles it (a sanitizer, a debugger).
    for (int s : kCrashSignals) handle(s, on_crash_signal, SA_RESETHAND);
}

void clear_terminal_to_restore() {
    g_terminal.armed = 0;
    for (int s : kCrashSignals) handle(s, SIG_DFL, 0);
}

}  // namespace d7e
