// The game built for the host and played against a scripted console of
// any size and a scripted clock, in a child process per game so that every
// run starts from the program's initial state.
//
// The clock moves only in sleep. A key is stored into last_key once the
// clock has reached its due tick; "Play again?" is answered by storing the
// next answer just before the prompt text is printed (the game spins on
// last_key without any call, so nothing can be delivered later).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pit {

struct Cell {
    char ch = ' ';
    uint8_t color = 0x07;
    bool operator==(const Cell &) const = default;
};

struct Key {
    uint64_t tick;
    int code;
};

struct Script {
    int cols = 80;
    int rows = 25;
    std::vector<std::string> args;   // after the program name
    std::vector<Key> keys;           // in due order
    std::string answers;             // one key per "Play again?"
    uint64_t max_ticks = 1000000;
    int reader_result = 2;           // what start_key_reader returns
};

enum class End {
    Exited,      // exit_task
    AtPrompt,    // "Play again?" shown with no answer left
    OutOfTime,   // the clock passed max_ticks
    Panicked,
    Returned,    // main came back, which it must never do
    Killed,      // the child died or hung
};

struct Board {
    int cols = 0;
    int rows = 0;
    std::vector<Cell> cells;
    const Cell &at(int row, int col) const { return cells[row * cols + col]; }
    Cell &at(int row, int col) { return cells[row * cols + col]; }
    std::string row_text(int row) const;
};

struct Outcome {
    End end = End::Killed;
    int status = 0;          // exit_task's status
    uint64_t ticks = 0;      // the clock at the end
    int prompts = 0;         // "Play again?" prints
    std::string printed;     // every byte printed, in order
    std::string panic;       // panic's message
    Board board;
};

Outcome play(const Script &script);

const char *end_name(End end);

}  // namespace pit
