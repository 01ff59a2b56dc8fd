// The headless front end: console text copied to standard output,
// diagnostics to standard error, keys from standard input; and the
// screen file written when the machine stops.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <stdexcept>

#include "ui/frontend.h"
#include "ui/output_channel.h"
#include "ui/signals.h"
#include "ui/terminal_text.h"

namespace d7e {

namespace {

constexpr uint8_t kLeaveKey = 0x1d;   // Ctrl-]: leaves at once (no monitor here)

class HeadlessFrontend : public Frontend {
public:
    explicit HeadlessFrontend(Console &console)
        : console_(console), escape_output_(isatty(STDOUT_FILENO)), keys_from_terminal_(isatty(STDIN_FILENO)) {
        console_.set_observer([this](std::span<const uint8_t> bytes) { copy_out(bytes); });
        if (keys_from_terminal_) take_terminal_keys();
        else if (fcntl(STDIN_FILENO, F_GETFD) < 0) input_ended_ = true;   // no standard input at all
    }
    ~HeadlessFrontend() override {
        console_.set_observer(nullptr);
        finish();
    }

    bool poll(Keyboard &keyboard, int wait_ms) override {
        if (pending_stop_signal()) stop_ = Stop::Signal;
        if (stop_ != Stop::None) return false;
        // Keys from a pipe are taken only while the machine waits for
        // them, a line at a time, so a run repeats exactly; a person
        // typing is served at every poll.
        if (wait_ms > 0 || keys_from_terminal_) {
            if (!input_ended_) read_input(wait_ms);
            deliver_keys(keyboard);
        }
        return stop_ == Stop::None;
    }

    Stop why_stop() const override { return stop_; }
    bool interactive() const override { return !input_ended_ || !unread_.empty(); }
    bool input_ended() const override { return input_ended_ && unread_.empty(); }
    void diagnostic(const std::string &line) override { print_diagnostic(line); }
    void keep(const std::string &) override {}   // no monitor: the log has it
    // One line per hold, brief ones aside (gdb's stepi and next hold after
    // every instruction or line).
    void held(const std::string &where) override {
        if (!where.empty()) print_diagnostic("machine: held by gdb: " + where);
    }
    bool shows_brief_holds() const override { return false; }

    void finish() override {
        if (!terminal_changed_) return;
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal_);
        clear_terminal_to_restore();
        terminal_changed_ = false;
    }

private:
    void copy_out(std::span<const uint8_t> bytes) {
        std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        OutputChannel &out = standard_output();
        if (out.failed()) return;
        bool written = escape_output_ ? out.write(shown_on_terminal(text)) : out.write(text);
        if (!written) stop_ = Stop::OutputClosed;
    }

    // A terminal on standard input is read key by key without its own
    // echo, as a serial console would be: the console echoes what a
    // program reads. Signals from the keyboard (Ctrl-C) still work.
    void take_terminal_keys() {
        if (tcgetattr(STDIN_FILENO, &saved_terminal_) != 0) return;
        termios raw = saved_terminal_;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
        terminal_changed_ = true;
        set_terminal_to_restore(STDIN_FILENO, saved_terminal_, "");
    }

    void read_input(int wait_ms) {
        if (!unread_.empty()) return;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return;
        char buf[4096];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            input_ended_ = true;
            return;
        }
        unread_.insert(unread_.end(), buf, buf + n);
    }

    // Enter is a newline however it was sent ("\r", "\n" or "\r\n") and
    // DEL is a backspace. From a pipe, one line at a time.
    void deliver_keys(Keyboard &keyboard) {
        while (!unread_.empty()) {
            uint8_t key = uint8_t(unread_.front());
            unread_.pop_front();
            bool after_return = last_was_return_;
            last_was_return_ = key == '\r';
            if (key == '\n' && after_return) continue;
            if (key == '\r') key = '\n';
            if (key == 0x7f) key = '\b';
            if (keys_from_terminal_ && key == kLeaveKey) {
                stop_ = Stop::UserLeft;
                return;
            }
            keyboard.push(key);
            if (key == '\n' && !keys_from_terminal_) return;
        }
    }

    Console &console_;
    const bool escape_output_;
    const bool keys_from_terminal_;
    bool input_ended_ = false;
    bool last_was_return_ = false;
    std::deque<char> unread_;
    termios saved_terminal_{};
    bool terminal_changed_ = false;
    Stop stop_ = Stop::None;
};

}  // namespace

std::unique_ptr<Frontend> make_headless_frontend(Console &console) {
    return std::make_unique<HeadlessFrontend>(console);
}

namespace {

// What standard error may still take, and what it did not.
struct DiagnosticBound {
    uint64_t limit = 0;   // 0: none
    uint64_t written = 0;
    uint64_t dropped = 0;
    bool cut = false;
};
DiagnosticBound g_bound;

}  // namespace

void bound_diagnostics(uint64_t limit) { g_bound = DiagnosticBound{limit}; }

std::string end_diagnostic_bound() {
    std::string said;
    if (g_bound.cut)
        said = "machine: standard error cut at " + std::to_string(g_bound.limit) + " bytes: " +
               std::to_string(g_bound.dropped) + " diagnostic lines not written";
    g_bound = DiagnosticBound{};
    return said;
}

void print_diagnostic(const std::string &line) {
    std::string text = diagnostic_text(line, isatty(STDERR_FILENO)) + "\n";
    if (g_bound.limit) {
        if (g_bound.cut || g_bound.written + text.size() > g_bound.limit) {
            if (!g_bound.cut) {
                g_bound.cut = true;
                standard_error().write("machine: standard error reached its limit (--log-limit); later "
                                       "diagnostics are counted, and kept in --log\n");
            }
            ++g_bound.dropped;
            return;
        }
        g_bound.written += text.size();
    }
    standard_error().write(text);
}

void write_screen_file(const Console &console, const std::filesystem::path &file) {
    std::ofstream out(file, std::ios::out | std::ios::trunc | std::ios::binary);
    out << console.text();
    out.flush();
    if (!out) throw std::runtime_error("cannot write the screen file " + file.string());
}

}  // namespace d7e
