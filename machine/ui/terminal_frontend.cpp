// The interactive front end: the console drawn full-screen on the user's
// terminal in its colours, with a status line below it naming the key
// that leaves the machine and showing the latest diagnostic, and typed
// keys passed to the keyboard. On a terminal smaller than the console and
// its status line the view follows the cursor and the status line says
// what size is needed. When the machine stops, the terminal is given back
// with the final screen printed on it, followed by the diagnostics.

// Our headers come before the terminal library's, whose macros (scroll,
// move, clear, ...) would otherwise rename our members.
#include "ui/frontend.h"
#include "ui/final_screen.h"
#include "ui/monitor.h"
#include "ui/output_channel.h"
#include "ui/signals.h"
#include "ui/terminal_mapping.h"

#include <curses.h>
#include <term.h>
#include <langinfo.h>
#include <locale.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>

namespace d7e {

namespace {

constexpr const char *kLeaveText = "Ctrl-] monitor, Ctrl-] Ctrl-] leaves";
// Diagnostics kept for printing after the full screen; later ones are
// counted (a fault storm must not cost memory without bound).
constexpr size_t kDiagnosticsKept = 1000;

// The terminal's own characters for the console's line drawing.
chtype glyph(uint8_t ch) {
    switch (shape_of(ch)) {
    case Shape::Blank: return ' ';
    case Shape::VLine: return ACS_VLINE;
    case Shape::HLine: return ACS_HLINE;
    case Shape::ULCorner: return ACS_ULCORNER;
    case Shape::URCorner: return ACS_URCORNER;
    case Shape::LLCorner: return ACS_LLCORNER;
    case Shape::LRCorner: return ACS_LRCORNER;
    case Shape::LTee: return ACS_LTEE;
    case Shape::RTee: return ACS_RTEE;
    case Shape::TTee: return ACS_TTEE;
    case Shape::BTee: return ACS_BTEE;
    case Shape::Plus: return ACS_PLUS;
    case Shape::Block: return ACS_BLOCK;
    case Shape::Board: return ACS_BOARD;
    case Shape::CheckerBoard: return ACS_CKBOARD;
    case Shape::Bullet: return ACS_BULLET;
    case Shape::None: break;
    }
    return ch >= 0x20 && ch <= 0x7e ? ch : '?';
}

// The first row (or column) of a view of size `view` over `total` that
// keeps `at` in sight, moving as little as possible from `first`.
int follow(int first, int at, int view, int total) {
    if (view >= total) return 0;
    if (at < first) first = at;
    if (at >= first + view) first = at - view + 1;
    return std::clamp(first, 0, total - view);
}

class TerminalFrontend : public Frontend {
public:
    explicit TerminalFrontend(Console &console) : console_(console) {
        if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
            throw std::runtime_error("the terminal front end needs a terminal on standard input and output");
        setlocale(LC_CTYPE, "");
        utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
        termios shell_mode{};
        bool saved = tcgetattr(STDOUT_FILENO, &shell_mode) == 0;
        screen_ = newterm(nullptr, stdout, stdin);
        if (!screen_) {
            const char *term = getenv("TERM");
            throw std::runtime_error(term && *term ? "cannot drive a terminal of type '" + std::string(term) +
                                                         "' (TERM); set TERM to a known type, or run with --headless"
                                                   : std::string("TERM is not set; set it, or run with --headless"));
        }
        set_term(screen_);
        active_ = true;
        raw();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        set_escdelay(25);
        curs_set(1);
        if (has_colors()) {
            start_color();
            full_colors_ = COLORS >= 16;
        }
        if (saved) set_terminal_to_restore(STDOUT_FILENO, shell_mode, leave_sequence());
        console_.set_observer([this](std::span<const uint8_t>) { dirty_ = true; });
    }

    void resumed() override {
        if (!active_) return;
        clearok(curscr, TRUE);
        dirty_ = true;
    }

    ~TerminalFrontend() override {
        console_.set_observer(nullptr);
        finish();
        delscreen(screen_);
    }

    bool poll(Keyboard &keyboard, int wait_ms) override {
        if (pending_stop_signal()) stop_ = Stop::Signal;
        if (stop_ != Stop::None) return false;
        if (dirty_) draw();
        timeout(wait_ms > 0 ? wait_ms : 0);
        for (int key = getch(); key != ERR; key = getch()) {
            timeout(0);
            if (key == KEY_RESIZE) {
                clear();
                draw();
                continue;
            }
            TerminalKey k = translate_key(key);
            bool escape = k.action == TerminalKey::Action::Leave;
            if (monitor_.prompting() || monitor_.viewing() || escape) {
                Monitor::Action a = escape ? monitor_.escape_key() : monitor_.key(monitor_key(key), key, view_height());
                if (!act(a)) return false;
                draw();
                continue;
            }
            if (k.action == TerminalKey::Action::Type) typed_.push_back(k.code);
        }
        // Keys typed while paused wait, so that not even their echo shows.
        while (!paused_ && !typed_.empty()) {
            keyboard.push(typed_.front());
            typed_.pop_front();
        }
        if (pending_stop_signal()) stop_ = Stop::Signal;
        return stop_ == Stop::None;
    }

    bool paused() const override { return paused_; }

    Stop why_stop() const override { return stop_; }
    bool interactive() const override { return true; }
    bool input_ended() const override { return false; }

    void diagnostic(const std::string &line) override {
        remember(line);
        if (diagnostics_.size() < kDiagnosticsKept)
            diagnostics_.push_back(line);
        else
            diagnostics_dropped_++;
        latest_ = line;
        if (active_) draw();
    }

    void keep(const std::string &line) override { remember(line); }

    void held(const std::string &where) override {
        held_ = where.empty() ? "" : "held by gdb: " + where;
        if (active_) draw();
    }
    bool shows_brief_holds() const override { return true; }

    void finish() override {
        if (!active_) return;
        active_ = false;
        endwin();
        clear_terminal_to_restore();
        // What the person saw stays on the terminal, then what was said.
        OutputChannel &out = standard_output();
        out.write(final_screen(console_, has_colors(), utf8_));
        for (const std::string &line : diagnostics_) print_diagnostic(line);
        if (diagnostics_dropped_)
            print_diagnostic("machine: " + std::to_string(diagnostics_dropped_) + " more diagnostics not kept");
    }

private:
    static Monitor::Key monitor_key(int key) {
        switch (key) {
        case 27: return Monitor::Key::Escape;
        case KEY_UP: return Monitor::Key::Up;
        case KEY_DOWN: return Monitor::Key::Down;
        case KEY_PPAGE: return Monitor::Key::PageUp;
        case KEY_NPAGE: return Monitor::Key::PageDown;
        case KEY_HOME: return Monitor::Key::Home;
        case KEY_END: return Monitor::Key::End;
        default: return key >= 0x20 && key <= 0x7e ? Monitor::Key::Letter : Monitor::Key::Other;
        }
    }

    int view_height() const { return std::max(1, std::min(Console::kRows, LINES - 1)); }

    // Does what a monitor key asks; false when the machine is to be left.
    bool act(Monitor::Action a) {
        switch (a) {
        case Monitor::Action::Leave: stop_ = Stop::UserLeft; return false;
        case Monitor::Action::TogglePause: paused_ = !paused_; break;
        case Monitor::Action::ShowThreads:
            monitor_.show("tasks and threads", inspector_ ? inspector_->threads() : std::vector<std::string>{});
            break;
        case Monitor::Action::ShowDiagnostics: {
            std::vector<std::string> said;
            if (every_diagnostic_dropped_)
                said.push_back("(" + std::to_string(every_diagnostic_dropped_) + " earlier diagnostics not kept)");
            said.insert(said.end(), every_diagnostic_.begin(), every_diagnostic_.end());
            monitor_.show("diagnostics", std::move(said));
            break;
        }
        case Monitor::Action::ShowLog:
            monitor_.show("host log, last lines", inspector_ ? inspector_->log_tail() : std::vector<std::string>{});
            break;
        case Monitor::Action::None: break;
        }
        return true;
    }

    // Every diagnostic of the run, shown or kept, for the monitor: the
    // latest ones when there are very many.
    void remember(const std::string &line) {
        if (every_diagnostic_.size() == kDiagnosticsKept) {
            every_diagnostic_.pop_front();
            ++every_diagnostic_dropped_;
        }
        every_diagnostic_.push_back(line);
    }

    // What leaves full screen: the terminal's own sequences for leaving
    // cursor addressing and showing the cursor, kept for a crash handler.
    static std::string leave_sequence() {
        std::string bytes;
        for (const char *name : {"sgr0", "cnorm", "rmcup"}) {
            char *cap = tigetstr(name);
            if (cap && cap != reinterpret_cast<char *>(-1)) bytes += cap;
        }
        return bytes;
    }

    void draw() {
        dirty_ = false;
        bool fits = LINES > Console::kRows && COLS >= Console::kCols;
        int view_rows = std::max(0, std::min(Console::kRows, LINES - 1));
        int view_cols = std::min(Console::kCols, COLS);
        top_ = follow(top_, console_.row(), view_rows, Console::kRows);
        left_ = follow(left_, console_.col(), view_cols, Console::kCols);
        if (monitor_.viewing()) {
            std::vector<std::string> rows = monitor_.view_rows(COLS, view_rows);
            for (int r = 0; r < view_rows; ++r) {
                move(r, 0);
                clrtoeol();
                if (size_t(r) < rows.size()) draw_text(rows[size_t(r)], r == 0 ? A_BOLD : A_NORMAL);
            }
        } else {
            for (int r = 0; r < view_rows; ++r) {
                for (int c = 0; c < view_cols; ++c) {
                    const Cell &cell = console_.cell(top_ + r, left_ + c);
                    mvaddch(r, c, glyph(cell.ch) | attributes(cell.color));
                }
            }
        }
        // The status line has a row of its own, below the console.
        int status_row = view_rows;
        if (status_row < LINES) {
            std::string text = " d7e machine | " + std::string(kLeaveText) + " ";
            if (!fits) {
                text = " terminal " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                       " too small: " + std::to_string(Console::kCols) + "x" +
                       std::to_string(Console::kRows + 1) + " needed | Ctrl-] monitor ";
            } else if (!latest_.empty() || !held_.empty() || paused_) {
                text = " Ctrl-] monitor ";
            }
            if (monitor_.prompting() || monitor_.viewing()) {
                text = monitor_.status(paused_);
            } else if (paused_) {
                text += "| paused: Ctrl-] p resumes ";
            } else if (!held_.empty()) {
                text += "| " + held_ + " ";
            } else if (!latest_.empty()) {
                std::string_view said = latest_;
                if (said.starts_with("machine: ")) said.remove_prefix(9);
                text += "| " + std::string(said) + " ";
            }
            // Where the machine is held matters more than the key's name.
            if (int(text.size()) > COLS && !held_.empty() && fits) text = " " + held_ + " ";
            attrset(A_REVERSE);
            move(status_row, 0);
            draw_text(text, A_REVERSE);
            attrset(A_NORMAL);
            clrtoeol();
            for (int r = status_row + 1; r < LINES; ++r) {
                move(r, 0);
                clrtoeol();
            }
        }
        move(std::clamp(console_.row() - top_, 0, std::max(0, view_rows - 1)),
             std::clamp(console_.col() - left_, 0, std::max(0, view_cols - 1)));
        refresh();
    }

    // Text from the cursor on, cut at the terminal's width.
    void draw_text(const std::string &text, attr_t attributes) {
        for (size_t i = 0; i < text.size() && int(i) < COLS; ++i) addch(glyph(uint8_t(text[i])) | attributes);
    }

    // Background from the high four bits, foreground from the low four.
    attr_t attributes(uint8_t color) {
        if (!has_colors()) {
            // Monochrome: a coloured background shows reversed, a bright
            // foreground bold.
            attr_t a = A_NORMAL;
            if (color >> 4) a |= A_REVERSE;
            if (color & 8) a |= A_BOLD;
            return a;
        }
        TerminalColors colors = terminal_colors(color, full_colors_);
        attr_t extra = colors.bold ? A_BOLD : A_NORMAL;
        int key = full_colors_ ? color : (color & 0x70) | (color & 7);
        if (pair_of_[key] == 0) {
            // Pairs are made as colours are first used; past the last one
            // the terminal's default colours have to do.
            if (next_pair_ >= COLOR_PAIRS || next_pair_ > 255) return extra;
            init_pair(static_cast<short>(next_pair_), colors.fg, colors.bg);
            pair_of_[key] = static_cast<short>(next_pair_++);
        }
        return extra | COLOR_PAIR(pair_of_[key]);
    }

    Console &console_;
    SCREEN *screen_ = nullptr;
    bool active_ = false;
    bool utf8_ = false;
    bool dirty_ = true;
    bool full_colors_ = false;
    std::array<short, 256> pair_of_{};
    int next_pair_ = 1;
    int top_ = 0, left_ = 0;   // the console cell at the view's corner
    std::deque<std::string> diagnostics_;
    size_t diagnostics_dropped_ = 0;
    std::deque<std::string> every_diagnostic_;
    size_t every_diagnostic_dropped_ = 0;
    std::string latest_;
    std::string held_;         // while a debugger holds the machine: where
    Monitor monitor_;
    bool paused_ = false;
    std::deque<uint8_t> typed_;
    Stop stop_ = Stop::None;
};

}  // namespace

std::unique_ptr<Frontend> make_terminal_frontend(Console &console) {
    return std::make_unique<TerminalFrontend>(console);
}

bool terminal_cannot_place_cursor() {
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return false;  // unknown: the front end says so
    char *cup = tigetstr("cup");
    bool cannot = !cup || cup == reinterpret_cast<char *>(-1);
    del_curterm(cur_term);
    return cannot;
}

}  // namespace d7e
