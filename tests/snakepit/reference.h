// What the game must show, worked out on the host from the rules of play,
// without the game's code: the generator is the standard library's
// mt19937 loaded with the 69069-seeded state, the snake a history of head
// positions, the board a grid that the expected paints are applied to.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host_game.h"

namespace pit {

// The standard engine in the state that seeding with s gives: word 0 is s,
// each later word 69069 times the one before (mod 2^32), and the block is
// regenerated before the first number is handed out.
inline std::mt19937 reference_generator(uint32_t seed) {
    std::ostringstream state;
    uint32_t word = seed;
    for (int i = 0; i < 624; i++) {
        state << word << ' ';
        word = uint32_t(69069u * word);
    }
    state << 624;   // position: the whole block has been used
    std::istringstream in(state.str());
    std::mt19937 gen;
    in >> gen;
    return gen;
}

struct Expected {
    Board board;
    int score = 0;
    int steps = 0;             // steps played
    bool crashed = false;
    std::vector<std::pair<int, int>> apples;   // (x, y) in the order placed
};

// A fresh board: status line cleared, walls, empty field, "score: 0".
inline void draw_fresh_board(Board &b) {
    auto paint = [&](int row, int col, char ch, uint8_t color) {
        if (row >= 0 && row < b.rows && col >= 0 && col < b.cols) b.at(row, col) = Cell{ch, color};
    };
    for (int c = 0; c < b.cols; c++) paint(b.rows - 1, c, ' ', 0x00);
    for (int r = 0; r <= b.rows - 2; r++)
        for (int c = 0; c < b.cols; c++) {
            bool wall = r == 0 || r == b.rows - 2 || c == 0 || c == b.cols - 1;
            paint(r, c, ' ', wall ? 0x30 : 0x00);
        }
    std::string status = "score: 0";
    for (int i = 0; i < int(status.size()); i++) paint(b.rows - 1, i, status[i], 0x02);
}

inline void write_text(Board &b, int row, int col, const std::string &text, uint8_t color) {
    if (row < 0 || row >= b.rows || col < 0 || col >= b.cols) return;
    for (int i = 0; i < int(text.size()) && col + i < b.cols; i++) b.at(row, col + i) = Cell{text[i], color};
}

// One game on a board of cols x rows, drawn over whatever b shows.
// turns[k] is the key the game finds in last_key at step k (1-based) and
// keeps finding until the next entry; max_steps bounds a game that does not
// end. With prompt set, "Play again?" is added once the game has crashed.
inline Expected reference_game(Board b, std::mt19937 &gen, const std::map<int, char> &turns,
                               int max_steps, bool prompt = true) {
    Expected e;
    const int W = b.cols, H = b.rows;
    draw_fresh_board(b);

    struct Pos { int x, y; };
    std::vector<Pos> history(10, Pos{10, 10});   // oldest first; back() is the head
    int length = 10;
    char dir = 'd';
    struct Apple { int x, y; bool on; };
    std::vector<Apple> apples;
    int countdown = 0;
    char key = 0;

    auto paint = [&](int y, int x, char ch, uint8_t color) {
        if (y >= 0 && y < H && x >= 0 && x < W) b.at(y, x) = Cell{ch, color};
    };
    auto draw_in = [&](int span) {
        for (;;) {
            uint32_t r = uint32_t(gen());
            uint32_t q = r / (0xFFFFFFFFu / uint32_t(span));
            if (q < uint32_t(span)) return int(q) + 1;
        }
    };

    for (int step = 1; step <= max_steps; step++) {
        if (auto t = turns.find(step); t != turns.end()) key = t->second;
        bool reverse = (key == 'a' && dir == 'd') || (key == 'd' && dir == 'a') ||
                       (key == 'w' && dir == 's') || (key == 's' && dir == 'w');
        if ((key == 'a' || key == 'd' || key == 'w' || key == 's') && !reverse) dir = key;

        if (countdown == 0) {
            if (int(apples.size()) < 10 && W - 2 >= 1 && H - 3 >= 1) {
                int x = draw_in(W - 2);
                int y = draw_in(H - 3);
                apples.push_back({x, y, true});
                e.apples.push_back({x, y});
                paint(y, x, '@', 0x04);
            }
            countdown = int(uint32_t(gen()) / 214748364u) + 20;
        }

        Pos head = history.back();
        Pos tail = history[history.size() - size_t(length)];
        head.x += dir == 'd' ? 1 : dir == 'a' ? -1 : 0;
        head.y += dir == 's' ? 1 : dir == 'w' ? -1 : 0;
        history.push_back(head);
        paint(tail.y, tail.x, ' ', 0x00);
        paint(head.y, head.x, ' ', 0x60);
        for (auto &a : apples)
            if (a.on && a.x == head.x && a.y == head.y) {
                a.on = false;
                e.score += 10;
                length = std::min(length + 1, 100);
            }
        // Eaten apples free their slot; the table holds the ones still on.
        std::erase_if(apples, [](const Apple &a) { return !a.on; });
        write_text(b, H - 1, 7, std::to_string(e.score), 0x02);
        countdown--;
        e.steps = step;

        bool crash = head.x <= 0 || head.x >= W - 1 || head.y <= 0 || head.y >= H - 2;
        for (int back = 2; back <= length && !crash; back++) {
            const Pos &p = history[history.size() - size_t(back)];
            crash = p.x == head.x && p.y == head.y;
        }
        if (crash) {
            e.crashed = true;
            break;
        }
    }
    if (e.crashed && prompt) write_text(b, H / 2, (W - 11) / 2, "Play again?", 0x02);
    e.board = b;
    return e;
}

inline Board blank_board(int cols, int rows) {
    Board b;
    b.cols = cols;
    b.rows = rows;
    b.cells.assign(size_t(cols) * size_t(rows), Cell{});
    return b;
}

}  // namespace pit
