// The game against a scripted console and clock (host_game.h): boards
// after steering, eating, crashing and asking "Play again?", each compared
// cell by cell with the board worked out in reference.h.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "board_compare.h"
#include "host_game.h"
#include "reference.h"

namespace pit {
namespace {

constexpr uint64_t kSeedTick = 37;

// The first key, which only ends the seed wait, comes at seed_tick; the key
// for step k (k >= 2) arrives while the game sleeps after step k - 1.
Script scripted(uint64_t seed_tick, int delay, const std::map<int, char> &turns,
               std::string answers = "", int cols = 80, int rows = 25) {
    Script s;
    s.cols = cols;
    s.rows = rows;
    s.args = {std::to_string(delay)};
    s.keys.push_back({seed_tick, 'x'});
    for (auto [step, key] : turns) s.keys.push_back({seed_tick + uint64_t((step - 2) * delay) + 1, key});
    s.answers = std::move(answers);
    return s;
}

std::string explain(const Outcome &o) {
    return std::string("ended: ") + end_name(o.end) + ", status " + std::to_string(o.status) +
           (o.panic.empty() ? "" : ", panic: " + o.panic);
}

struct GameCase {
    const char *what;
    std::map<int, char> turns;
    uint64_t seed_tick = kSeedTick;
    int cols = 80;
    int rows = 25;
};

void PrintTo(const GameCase &c, std::ostream *os) { *os << c.what; }

class FinishedGame : public ::testing::TestWithParam<GameCase> {};

TEST_P(FinishedGame, BoardAtThePromptIsTheExpectedOne) {
    const GameCase &c = GetParam();
    const int delay = 4;
    Outcome o = play(scripted(c.seed_tick, delay, c.turns, "", c.cols, c.rows));
    ASSERT_EQ(o.end, End::AtPrompt) << explain(o);
    EXPECT_EQ(o.prompts, 1);

    std::mt19937 gen = reference_generator(uint32_t(c.seed_tick));
    Expected e = reference_game(blank_board(c.cols, c.rows), gen, c.turns, 100000);
    ASSERT_TRUE(e.crashed) << "the case should end in a crash";
    EXPECT_TRUE(same_board(e.board, o.board)) << c.what;
    // One pause per step, the crashing step included.
    EXPECT_EQ(o.ticks, c.seed_tick + uint64_t(e.steps * delay)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Steering, FinishedGame,
    ::testing::Values(
        GameCase{"straight into the right wall", {}},
        GameCase{"a key before the seed wait looks gives seed 0", {}, 0},
        GameCase{"down into the bottom wall", {{3, 's'}}},
        GameCase{"up into the top wall", {{4, 'w'}}},
        GameCase{"down, then left into the left wall", {{3, 's'}, {6, 'a'}}},
        GameCase{"the opposite key does not reverse", {{2, 'a'}}},
        GameCase{"the opposite key after a turn does not reverse", {{3, 's'}, {5, 'w'}}},
        GameCase{"upper-case keys do not steer", {{2, 'S'}, {4, 'W'}}},
        GameCase{"other keys leave the direction alone", {{2, 'x'}, {3, 's'}, {5, '1'}}},
        GameCase{"the snake bites itself", {{3, 's'}, {4, 'a'}, {5, 'w'}}},
        GameCase{"a console wider than 128 columns is walled whole", {}, kSeedTick, 200, 30},
        GameCase{"129 columns", {{5, 's'}}, kSeedTick, 129, 25},
        GameCase{"a 12-row console ends on the first step", {}, kSeedTick, 80, 12},
        GameCase{"a 12-column console ends on the first step", {}, kSeedTick, 12, 25},
        GameCase{"13 columns end on the second step", {}, kSeedTick, 13, 25}));

TEST(Game, HeadMayEnterTheCellTheTailLeaves) {
    // Ten cells circling a ring of ten: every step the head moves into the
    // cell the tail has just left.
    std::map<int, char> turns;
    for (int lap = 0; lap < 4; lap++) {
        turns[lap * 10 + 5] = 's';
        turns[lap * 10 + 6] = 'a';
        turns[lap * 10 + 10] = 'w';
        turns[lap * 10 + 11] = 'd';
    }
    const int delay = 3, steps = 42;
    uint64_t seed_tick = kSeedTick;
    // Pick a seed whose apples stay off the ring, so the snake never grows.
    for (;; seed_tick++) {
        std::mt19937 gen = reference_generator(uint32_t(seed_tick));
        Expected e = reference_game(blank_board(80, 25), gen, turns, steps, false);
        if (e.score == 0) break;
    }
    Script s = scripted(seed_tick, delay, turns);
    s.max_ticks = seed_tick + steps * delay - 1;   // stop in the pause after step 42
    Outcome o = play(s);
    ASSERT_EQ(o.end, End::OutOfTime) << explain(o);

    std::mt19937 gen = reference_generator(uint32_t(seed_tick));
    Expected e = reference_game(blank_board(80, 25), gen, turns, steps, false);
    ASSERT_FALSE(e.crashed);
    EXPECT_TRUE(same_board(e.board, o.board));
    EXPECT_EQ(o.prompts, 0) << "the game ended although the head only followed the tail";
}

TEST(Game, EatingAnAppleScoresTenAndGrowsTheSnake) {
    // A seed whose first apple lies ahead of the snake on its row.
    uint32_t seed = 1;
    for (;; seed++) {
        std::mt19937 gen = reference_generator(seed);
        Expected e = reference_game(blank_board(80, 25), gen, {}, 100000);
        if (!e.apples.empty() && e.apples[0].second == 10 && e.apples[0].first >= 20) break;
    }
    const int delay = 2;
    Outcome o = play(scripted(seed, delay, {}));
    ASSERT_EQ(o.end, End::AtPrompt) << explain(o);

    std::mt19937 gen = reference_generator(seed);
    Expected e = reference_game(blank_board(80, 25), gen, {}, 100000);
    ASSERT_GE(e.score, 10);
    EXPECT_TRUE(same_board(e.board, o.board)) << "seed " << seed;
    EXPECT_EQ(o.board.row_text(24).substr(0, 7 + std::to_string(e.score).size()),
              "score: " + std::to_string(e.score));
    // Crashed into the right wall: 69 steps, the longer snake still ends there.
    EXPECT_EQ(o.ticks, seed + uint64_t(69 * delay));
}

TEST(Game, TheFirstAppleIsPlacedOnTheFirstStep) {
    Script s = scripted(kSeedTick, 5, {});
    s.max_ticks = kSeedTick + 4;   // stop in the first pause
    Outcome o = play(s);
    ASSERT_EQ(o.end, End::OutOfTime) << explain(o);
    std::mt19937 gen = reference_generator(uint32_t(kSeedTick));
    Expected e = reference_game(blank_board(80, 25), gen, {}, 1, false);
    ASSERT_EQ(e.apples.size(), 1u);
    auto [x, y] = e.apples[0];
    EXPECT_EQ(o.board.at(y, x), (Cell{'@', 0x04}));
    EXPECT_EQ(o.board.at(10, 11), (Cell{' ', 0x60})) << "the first step paints column 11";
    EXPECT_EQ(o.board.at(10, 10), (Cell{' ', 0x00})) << "the start cell is not drawn";
    EXPECT_TRUE(same_board(e.board, o.board));
}

TEST(Game, EveryStepShowsWhatTheRulesGive) {
    // Stopped in the pause after each step in turn, with a turn on the way,
    // the board shows exactly the expected cells: the growing snake, the
    // apples as their countdowns come due, the score.
    const std::map<int, char> turns{{30, 's'}, {36, 'a'}};
    const int delay = 2;
    std::mt19937 whole = reference_generator(uint32_t(kSeedTick));
    Expected game = reference_game(blank_board(80, 25), whole, turns, 100000, false);
    ASSERT_TRUE(game.crashed);
    for (int step = 1; step < game.steps; step++) {
        Script s = scripted(kSeedTick, delay, turns);
        s.max_ticks = kSeedTick + uint64_t(step * delay) - 1;
        Outcome o = play(s);
        ASSERT_EQ(o.end, End::OutOfTime) << explain(o) << " at step " << step;
        std::mt19937 gen = reference_generator(uint32_t(kSeedTick));
        Expected e = reference_game(blank_board(80, 25), gen, turns, step, false);
        ASSERT_TRUE(same_board(e.board, o.board)) << "after step " << step;
    }
}

struct AnswerCase {
    const char *answers;
    End end;
    int status;
    int prompts;
};

void PrintTo(const AnswerCase &c, std::ostream *os) { *os << "answers \"" << c.answers << "\""; }

class PlayAgain : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PlayAgain, AnswersEndOrRestart) {
    const AnswerCase &c = GetParam();
    Outcome o = play(scripted(kSeedTick, 1, {}, c.answers));
    EXPECT_EQ(o.end, c.end) << explain(o) << " after answers \"" << c.answers << "\"";
    if (c.end == End::Exited) EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.prompts, c.prompts);
}

INSTANTIATE_TEST_SUITE_P(Answers, PlayAgain,
                         ::testing::Values(AnswerCase{"n", End::Exited, 0, 1},
                                           AnswerCase{"N", End::Exited, 0, 1},
                                           AnswerCase{"y", End::AtPrompt, 0, 2},
                                           AnswerCase{"Y", End::AtPrompt, 0, 2},
                                           AnswerCase{"yn", End::Exited, 0, 2},
                                           AnswerCase{"YyN", End::Exited, 0, 3}));

TEST(Game, AnotherGameRedrawsAFreshBoardAndKeepsTheGenerator) {
    // The second game steers down early; its keys arrive after the answer.
    const int delay = 2;
    Script s = scripted(kSeedTick, delay, {}, "y");
    Outcome first = play(scripted(kSeedTick, delay, {}));
    ASSERT_EQ(first.end, End::AtPrompt);
    uint64_t second_start = first.ticks;
    s.keys.push_back({second_start + 2 * delay + 1, 's'});   // seen at step 4 of game two
    Outcome o = play(s);
    ASSERT_EQ(o.end, End::AtPrompt) << explain(o);
    EXPECT_EQ(o.prompts, 2);

    std::mt19937 gen = reference_generator(uint32_t(kSeedTick));
    Expected one = reference_game(blank_board(80, 25), gen, {}, 100000);
    Expected two = reference_game(one.board, gen, {{4, 's'}}, 100000);
    ASSERT_TRUE(two.crashed);
    EXPECT_TRUE(same_board(two.board, o.board));
    EXPECT_EQ(o.ticks, second_start + uint64_t(two.steps * delay));
}

TEST(Game, StepDelayComesFromTheFirstArgument) {
    struct Case {
        std::vector<std::string> args;
        int delay;
    } cases[] = {{{}, 75}, {{"3"}, 3}, {{"12", "extra"}, 12}, {{"7x"}, 7}};
    for (const Case &c : cases) {
        Script s = scripted(kSeedTick, 0, {});
        s.args = c.args;
        Outcome o = play(s);
        ASSERT_EQ(o.end, End::AtPrompt) << explain(o);
        // Straight from column 10 into the wall at 79: 69 steps.
        EXPECT_EQ(o.ticks, kSeedTick + uint64_t(69 * c.delay))
            << "args " << (c.args.empty() ? "none" : c.args[0]);
    }
}

TEST(Game, InstructionsComeBeforeTheBoard) {
    Outcome o = play(scripted(kSeedTick, 1, {}, "n"));
    const std::string instructions =
        "Move the snake using the controls listed below.\n"
        "Eat the apples to get points, but don't hit the\n"
        "wall or let the snake bite himself.\n"
        "UP - w\n"
        "DOWN - s\n"
        "LEFT - a\n"
        "RIGHT - d\n"
        "\n\n"
        "Press any key to begin snakepit\n";
    EXPECT_EQ(o.printed.substr(0, instructions.size()), instructions);
    std::string after = o.printed.substr(instructions.size());
    // Then the board: the status line cleared, the top wall.
    EXPECT_EQ(after.substr(0, 160), std::string(160, ' '));
    EXPECT_NE(after.find("score: 0"), std::string::npos);
}

TEST(Game, KeyReaderThatCannotStartEndsTheTaskWithItsResult) {
    Script s = scripted(kSeedTick, 1, {});
    s.reader_result = -7;
    Outcome o = play(s);
    ASSERT_EQ(o.end, End::Exited) << explain(o);
    EXPECT_EQ(o.status, -7);
    EXPECT_EQ(o.printed, "Cannot launch \"thread\" (-7)\n");
}

struct TinyCase {
    int cols;
    int rows;
    bool one_cell_field;
};

void PrintTo(const TinyCase &c, std::ostream *os) { *os << c.cols << "x" << c.rows; }

class TinyConsole : public ::testing::TestWithParam<TinyCase> {};

TEST_P(TinyConsole, PlaysWithoutDividingByZero) {
    const TinyCase &c = GetParam();
    const int delay = 3;
    Outcome o = play(scripted(kSeedTick, delay, {}, "n", c.cols, c.rows));
    ASSERT_EQ(o.end, End::Exited) << explain(o) << " on " << c.cols << "x" << c.rows;
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.prompts, 1);
    EXPECT_EQ(o.ticks, kSeedTick + delay) << "the game ends on its first step";
    // On such a console the prompt lands wherever the cursor stands and may
    // scroll the screen, so the apple is looked for in what was printed.
    size_t apples = 0;
    for (char ch : o.printed) apples += ch == '@';
    EXPECT_EQ(apples, c.one_cell_field ? 1u : 0u)
        << (c.one_cell_field ? "the only field cell gets the apple" : "no field, so no apple");
}

INSTANTIATE_TEST_SUITE_P(Sizes, TinyConsole,
                         ::testing::Values(TinyCase{3, 4, true}, TinyCase{2, 25, false},
                                           TinyCase{80, 3, false}, TinyCase{1, 1, false},
                                           TinyCase{0, 0, false}));

TEST(Game, AConsoleThatNeverRefusesIsTakenAs4096Columns) {
    Outcome o = play(scripted(kSeedTick, 1, {}, "", 5000, 25));
    ASSERT_EQ(o.end, End::AtPrompt) << explain(o);
    EXPECT_EQ(o.board.at(0, 4095).color, 0x30) << "top wall runs to column 4095";
    EXPECT_EQ(o.board.at(5, 4095).color, 0x30) << "right wall at column 4095";
    EXPECT_EQ(o.board.at(0, 4096).color, 0x07) << "columns past the limit are left alone";
}

}  // namespace
}  // namespace pit
