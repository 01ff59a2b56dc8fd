// A text console of cells as the game expects one to behave: a cursor, a
// colour byte for what is written next, '\n' to the next line, scrolling
// at the bottom, and a wrap that waits for the next byte after the last
// column (so painting a whole bottom row does not scroll).
#pragma once

#include <string_view>

#include "host_game.h"

namespace pit {

struct ConsoleModel {
    Board board;
    int row = 0;
    int col = 0;
    bool wrap_pending = false;
    uint8_t color = 0x07;

    ConsoleModel(int cols, int rows) {
        board.cols = cols;
        board.rows = rows;
        board.cells.assign(size_t(cols) * size_t(rows), Cell{});
    }

    bool set_cursor(int r, int c) {
        if (r < 0 || r >= board.rows || c < 0 || c >= board.cols) return false;
        row = r;
        col = c;
        wrap_pending = false;
        return true;
    }

    void set_color(int c) {
        if (c >= 0 && c <= 255) color = uint8_t(c);
    }

    void write(std::string_view text) {
        for (char ch : text) put(ch);
    }

private:
    void newline() {
        col = 0;
        wrap_pending = false;
        if (row + 1 < board.rows) {
            row++;
            return;
        }
        for (int r = 1; r < board.rows; r++)
            for (int c = 0; c < board.cols; c++) board.at(r - 1, c) = board.at(r, c);
        for (int c = 0; c < board.cols; c++) board.at(board.rows - 1, c) = Cell{' ', color};
    }

    void put(char ch) {
        if (board.cols == 0 || board.rows == 0) return;
        if (ch == '\n') {
            newline();
            return;
        }
        if (wrap_pending) newline();
        board.at(row, col) = Cell{ch, color};
        if (col + 1 < board.cols) col++;
        else wrap_pending = true;
    }
};

}  // namespace pit
