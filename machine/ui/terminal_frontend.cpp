// The interactive front end: the console drawn full-screen on the user's
// terminal in its colours, with a status line naming the key that leaves
// the machine, and typed keys passed to the keyboard.

// Our headers come before the terminal library's, whose macros (scroll,
// move, clear, ...) would otherwise rename our members.
#include "ui/frontend.h"
#include "ui/terminal_mapping.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace d7e {

namespace {

constexpr const char *kStatusText = " d7e machine | Ctrl-] leaves the machine ";

// The terminal must be given back even when the machine ends through
// exit() rather than by destroying the front end.
bool g_screen_active = false;
void restore_terminal() {
    if (g_screen_active) {
        endwin();
        g_screen_active = false;
    }
}

// Line-drawing and block characters of the console's character set shown
// with the terminal's own; other bytes outside printable ASCII show as '?'.
chtype glyph(uint8_t ch) {
    if (ch >= 0x20 && ch <= 0x7e) return ch;
    switch (ch) {
    case 0x00: return ' ';
    case 0xb3: case 0xba: return ACS_VLINE;
    case 0xc4: case 0xcd: return ACS_HLINE;
    case 0xda: case 0xc9: return ACS_ULCORNER;
    case 0xbf: case 0xbb: return ACS_URCORNER;
    case 0xc0: case 0xc8: return ACS_LLCORNER;
    case 0xd9: case 0xbc: return ACS_LRCORNER;
    case 0xc3: return ACS_LTEE;
    case 0xb4: return ACS_RTEE;
    case 0xc2: return ACS_TTEE;
    case 0xc1: return ACS_BTEE;
    case 0xc5: return ACS_PLUS;
    case 0xdb: return ACS_BLOCK;
    case 0xb0: return ACS_BOARD;
    case 0xb1: case 0xb2: return ACS_CKBOARD;
    case 0xf9: case 0xfa: case 0xfe: return ACS_BULLET;
    default: return '?';
    }
}

class TerminalFrontend : public Frontend {
public:
    explicit TerminalFrontend(Console &console) : console_(console) {
        if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
            throw std::runtime_error("the terminal front end needs a terminal on standard input and output");
        screen_ = newterm(nullptr, stdout, stdin);
        if (!screen_) throw std::runtime_error("cannot open the terminal (is TERM set?)");
        set_term(screen_);
        g_screen_active = true;
        static bool registered = false;
        if (!registered) {
            std::atexit(restore_terminal);
            registered = true;
        }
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
        console_.set_observer([this](std::span<const uint8_t>) { dirty_ = true; });
    }

    ~TerminalFrontend() override {
        console_.set_observer(nullptr);
        restore_terminal();
        delscreen(screen_);
    }

    bool poll(Keyboard &keyboard, int wait_ms) override {
        if (dirty_) draw();
        timeout(wait_ms > 0 ? wait_ms : 0);
        for (int key = getch(); key != ERR; key = getch()) {
            timeout(0);
            TerminalKey k = translate_key(key);
            if (k.action == TerminalKey::Action::Leave) return false;
            if (k.action == TerminalKey::Action::Type) keyboard.push(k.code);
            if (key == KEY_RESIZE) {
                clear();
                draw();
            }
        }
        return true;
    }

    bool interactive() const override { return true; }

private:
    void draw() {
        dirty_ = false;
        for (int r = 0; r < Console::kRows && r < LINES; ++r) {
            for (int c = 0; c < Console::kCols && c < COLS; ++c) {
                const Cell &cell = console_.cell(r, c);
                mvaddch(r, c, glyph(cell.ch) | attributes(cell.color));
            }
        }
        // The status line goes below the screen, or over its last row on a
        // terminal too short for both.
        int status_row = LINES > Console::kRows ? Console::kRows : LINES - 1;
        if (status_row >= 0) {
            attrset(A_REVERSE);
            mvaddnstr(status_row, 0, kStatusText, COLS);
            attrset(A_NORMAL);
            clrtoeol();
        }
        move(std::min(console_.row(), LINES - 1), std::min(console_.col(), COLS - 1));
        refresh();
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
    bool dirty_ = true;
    bool full_colors_ = false;
    std::array<short, 256> pair_of_{};
    int next_pair_ = 1;
};

}  // namespace

std::unique_ptr<Frontend> make_terminal_frontend(Console &console) {
    return std::make_unique<TerminalFrontend>(console);
}

}  // namespace d7e
