// The interactive front end: the console drawn full-screen on the user's
// terminal in its colours, with a status line naming the key that leaves
// the machine, and typed keys passed to the keyboard.
// Our headers come before the terminal library's, whose macros (scroll,
// move, clear, ...) would otherwise rename our members.
#include "ui/frontend.h"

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

constexpr int kLeaveKey = 0x1d;   // Ctrl-]
constexpr const char *kStatusText = " d7e machine | Ctrl-] leaves the machine ";

// Console colour numbers 0..7 (black, blue, green, cyan, red, magenta,
// brown, grey) in the terminal's colour numbering; 8..15 are the bright
// forms of the same colours in both.
constexpr std::array<short, 8> kTerminalColor = {
    COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
    COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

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
            if (key == kLeaveKey) return false;
            if (key == KEY_RESIZE) {
                clear();
                draw();
                continue;
            }
            if (auto code = console_key(key)) keyboard.push(*code);
        }
        return true;
    }

    bool interactive() const override { return true; }

private:
    // Enter as '\n', Backspace as '\b', printable ASCII, tab and escape as
    // they are; other keys (arrows, function keys, control keys) are not
    // keys of the console.
    static std::optional<uint8_t> console_key(int key) {
        if (key == '\r' || key == '\n' || key == KEY_ENTER) return '\n';
        if (key == KEY_BACKSPACE || key == 127 || key == '\b') return '\b';
        if (key == '\t' || key == 27) return static_cast<uint8_t>(key);
        if (key >= 0x20 && key <= 0x7e) return static_cast<uint8_t>(key);
        return std::nullopt;
    }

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
        int fg = color & 15;
        int bg = color >> 4;
        if (!has_colors()) {
            // Monochrome: a coloured background shows reversed, a bright
            // foreground bold.
            attr_t a = A_NORMAL;
            if (bg != 0) a |= A_REVERSE;
            if (fg >= 8) a |= A_BOLD;
            return a;
        }
        attr_t extra = A_NORMAL;
        if (!full_colors_) {
            // Eight colours: bright foregrounds are bold, bright
            // backgrounds lose their brightness.
            if (fg >= 8) extra |= A_BOLD;
            fg &= 7;
            bg &= 7;
        }
        int key = bg << 4 | fg;
        if (pair_of_[key] == 0) {
            if (next_pair_ >= COLOR_PAIRS || next_pair_ > 255) {
                // Out of colour pairs: the terminal's default colours.
                return extra | (fg >= 8 ? A_BOLD : A_NORMAL);
            }
            init_pair(static_cast<short>(next_pair_), terminal_color(fg), terminal_color(bg));
            pair_of_[key] = static_cast<short>(next_pair_++);
        }
        return extra | COLOR_PAIR(pair_of_[key]);
    }

    static short terminal_color(int console_color) {
        short base = kTerminalColor[console_color & 7];
        return console_color >= 8 ? static_cast<short>(base + 8) : base;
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
