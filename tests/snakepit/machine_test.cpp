// snakepit itself in the machine, headless with scripted keys on the
// virtual clock. The final screen file gives the characters; the colours
// come from replaying the game's set_cursor, set_text_color and print
// calls from the system-call trace. Both are compared with the board that
// reference.h works out from the seed, which is the number of one-tick
// sleeps the game made while waiting for the first key.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "board_compare.h"
#include "console_model.h"
#include "machine_run.h"
#include "reference.h"

namespace pit {
namespace {

using d7e::test::MachineRun;
using d7e::test::run_machine;

struct TraceCall {
    uint64_t seq = 0;
    uint64_t tick = 0;
    int tid = 0;
    std::string name;
    std::vector<std::string> args;
    std::string result;
};

// "SEQ tick T tid N name(arg, arg) = result"
std::vector<TraceCall> parse_trace(const std::vector<std::string> &lines) {
    static const std::regex line_re(R"(^(\d+) tick (\d+) tid (\d+) (\w+)\((.*)\) = (.*)$)");
    std::vector<TraceCall> calls;
    for (const std::string &line : lines) {
        std::smatch m;
        if (!std::regex_match(line, m, line_re)) continue;
        TraceCall c;
        c.seq = std::stoull(m[1]);
        c.tick = std::stoull(m[2]);
        c.tid = std::stoi(m[3]);
        c.name = m[4];
        c.result = m[6];
        // Split the arguments at commas outside quoted text.
        std::string args = m[5], current;
        bool quoted = false, escaped = false;
        for (char ch : args) {
            if (quoted) {
                if (escaped) escaped = false;
                else if (ch == '\\') escaped = true;
                else if (ch == '"') quoted = false;
                current += ch;
            } else if (ch == '"') {
                quoted = true;
                current += ch;
            } else if (ch == ',') {
                c.args.push_back(current);
                current.clear();
            } else if (!(ch == ' ' && current.empty())) {
                current += ch;
            }
        }
        if (!args.empty()) c.args.push_back(current);
        calls.push_back(c);
    }
    return calls;
}

// The bytes of a quoted trace buffer; cut is set when the trace shows only
// the start of a longer buffer.
std::string unquote(const std::string &shown, bool &cut) {
    std::string bytes;
    cut = shown.size() >= 3 && shown.compare(shown.size() - 3, 3, "...") == 0;
    size_t end = shown.size() - (cut ? 3 : 0);
    for (size_t i = 1; i + 1 < end; i++) {
        char ch = shown[i];
        if (ch != '\\') {
            bytes += ch;
            continue;
        }
        char e = shown[++i];
        if (e == 'n') bytes += '\n';
        else if (e == 'x') {
            bytes += char(std::stoi(shown.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else bytes += e;
    }
    return bytes;
}

struct Played {
    MachineRun run;
    std::vector<TraceCall> calls;
    int main_tid = -1;
    unsigned seed_looks = 0;
    Board colours;      // replayed from the trace
    Board screen;       // characters from the screen file, colours unknown
    int prompts = 0;
};

Played play_in_machine(const std::string &keys, int delay, uint64_t max_ticks) {
    Played p;
    p.run = run_machine({"run", "--headless", "--clock", "virtual", "--keys", keys, "--max-ticks",
                         std::to_string(max_ticks), "--timeout", "60", "snakepit",
                         std::to_string(delay)},
                        {.trace = true});
    p.calls = parse_trace(p.run.trace_lines());
    if (!p.calls.empty()) p.main_tid = p.calls.front().tid;

    ConsoleModel console(80, 25);
    bool game_started = false;
    for (const TraceCall &c : p.calls) {
        if (c.tid != p.main_tid) continue;
        if (c.name == "sleep" && c.args.size() == 1) {
            if (c.args[0] != "1") game_started = true;
            else if (!game_started) p.seed_looks++;
        } else if (c.name == "set_cursor" && c.args.size() == 2 && c.result == "0") {
            console.set_cursor(std::stoi(c.args[0]), std::stoi(c.args[1]));
        } else if (c.name == "set_text_color" && c.args.size() == 1) {
            console.set_color(std::stoi(c.args[0]));
        } else if (c.name == "print" && c.args.size() == 2) {
            bool cut = false;
            std::string bytes = unquote(c.args[1], cut);
            // The trace shows the first bytes of a long buffer; the cells
            // it covers all take the current colour, and their characters
            // are checked against the screen file instead.
            bytes.resize(size_t(std::stoi(c.args[0])), '?');
            if (bytes == "Play again?") p.prompts++;
            console.write(bytes);
        }
    }
    p.colours = console.board;

    p.screen = blank_board(80, 25);
    auto lines = p.run.screen_lines();
    for (int r = 0; r < 25 && r < int(lines.size()); r++)
        for (int c = 0; c < 80 && c < int(lines[r].size()); c++) p.screen.at(r, c).ch = lines[r][c];
    return p;
}

// The key the game finds at each step of its first game. A sleep shows in
// the trace when it ends, and the game reads last_key right after; so a key
// that the reader took while the game slept after step j, when j - 1 step
// pauses had ended, is seen from step j + 1 on.
std::map<int, char> turns_seen(const Played &p, int delay) {
    std::vector<uint64_t> step_sleeps;
    uint64_t prompt_seq = UINT64_MAX;
    uint64_t board_seq = UINT64_MAX;   // the game's first call after the seed wait
    bool waiting = false;
    for (const TraceCall &c : p.calls) {
        if (c.tid != p.main_tid) continue;
        bool look = c.name == "sleep" && c.args.size() == 1 && c.args[0] == "1";
        if (look) waiting = true;
        else if (waiting && board_seq == UINT64_MAX) board_seq = c.seq;
        if (c.name == "sleep" && c.args.size() == 1 && c.args[0] == std::to_string(delay))
            step_sleeps.push_back(c.seq);
        if (c.name == "print" && c.args.size() == 2 && c.args[1] == "\"Play again?\"") {
            prompt_seq = c.seq;
            break;
        }
    }
    std::map<int, char> turns;
    for (const TraceCall &c : p.calls) {
        if (c.tid == p.main_tid || c.name != "getchar" || step_sleeps.empty()) continue;
        if (c.result == "(unfinished)") continue;  // still waiting when the machine stopped
        if (c.seq < board_seq || c.seq > prompt_seq) continue;
        int before = int(std::count_if(step_sleeps.begin(), step_sleeps.end(),
                                       [&](uint64_t s) { return s < c.seq; }));
        turns[before + 2] = char(std::stoi(c.result));
    }
    return turns;
}

Board only_colours(Board b) {
    for (Cell &c : b.cells) c.ch = '?';
    return b;
}

Board only_characters(Board b) {
    for (Cell &c : b.cells) {
        c.color = 0x07;
        if (c.ch == 0) c.ch = ' ';
    }
    return b;
}

::testing::AssertionResult shows(const Expected &e, const Played &p) {
    auto chars = same_board(only_characters(e.board), only_characters(p.screen));
    if (!chars) return ::testing::AssertionFailure() << "characters: " << chars.message();
    auto colours = same_board(only_colours(e.board), only_colours(p.colours));
    if (!colours) return ::testing::AssertionFailure() << "colours: " << colours.message();
    return ::testing::AssertionSuccess();
}

std::string about(const Played &p) {
    return "machine exit " + std::to_string(p.run.exit_code) + ", stderr: " + p.run.err;
}

// Keys for steps of the first game: each is typed in the middle of the
// pause after the step before it.
std::string keys_for(uint64_t first_key_tick, int delay, const std::map<int, char> &turns,
                     const std::string &after = "") {
    std::string keys = "{" + std::to_string(first_key_tick) + "}x";
    uint64_t last = first_key_tick;
    for (auto [step, key] : turns) {
        uint64_t due = first_key_tick + uint64_t((step - 2) * delay + delay / 2);
        keys += "{" + std::to_string(due - last) + "}" + key;
        last = due;
    }
    return keys + after;
}

constexpr int kDelay = 20;

struct MachineCase {
    const char *what;
    std::map<int, char> turns;
};

void PrintTo(const MachineCase &c, std::ostream *os) { *os << c.what; }

class MachineGame : public ::testing::TestWithParam<MachineCase> {};

TEST_P(MachineGame, FinalScreenIsTheExpectedBoard) {
    const MachineCase &c = GetParam();
    // No answer follows: the game spins at the prompt until the tick limit.
    Played p = play_in_machine(keys_for(60, kDelay, c.turns), kDelay, 4000);
    ASSERT_EQ(p.prompts, 1) << about(p);
    ASSERT_GT(p.seed_looks, 0u) << "the seed wait slept no tick before the key";

    std::map<int, char> turns = turns_seen(p, kDelay);
    EXPECT_EQ(turns, c.turns) << "keys seen at other steps than meant";
    std::mt19937 gen = reference_generator(p.seed_looks);
    Expected e = reference_game(blank_board(80, 25), gen, turns, 100000);
    ASSERT_TRUE(e.crashed);
    EXPECT_TRUE(shows(e, p)) << c.what << " (seed " << p.seed_looks << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Steering, MachineGame,
    ::testing::Values(MachineCase{"straight into the right wall", {}},
                      MachineCase{"down, then left into the left wall", {{3, 's'}, {6, 'a'}}},
                      MachineCase{"the opposite key does not reverse", {{2, 'a'}}},
                      MachineCase{"upper-case keys do not steer", {{2, 'S'}}},
                      MachineCase{"the snake bites itself", {{3, 's'}, {4, 'a'}, {5, 'w'}}}));

TEST(MachineGame, SnakeAfterSomeStepsAndTheFirstApple) {
    // Stopped by the tick limit in the pause after step 15 of a game that
    // turned down at step 8.
    const std::map<int, char> meant{{8, 's'}};
    const int steps = 15;
    Played p = play_in_machine(keys_for(60, kDelay, meant), kDelay, 60 + steps * kDelay - kDelay / 4);
    ASSERT_EQ(p.run.exit_code, 4) << about(p);
    ASSERT_EQ(turns_seen(p, kDelay), meant);
    // The limit falls in the pause after step 15: that pause is the game's
    // last call (the trace shows a sleep once it has ended).
    int step_pauses = 0;
    const TraceCall *last = nullptr;
    for (const TraceCall &c : p.calls) {
        if (c.tid != p.main_tid) continue;
        step_pauses += c.name == "sleep" && c.args == std::vector<std::string>{"20"};
        last = &c;
    }
    ASSERT_TRUE(last && last->name == "sleep") << "the game was stopped outside a pause";
    ASSERT_EQ(step_pauses, steps) << "stopped in another pause than the one after step 15";

    std::mt19937 gen = reference_generator(p.seed_looks);
    Expected e = reference_game(blank_board(80, 25), gen, meant, steps, false);
    ASSERT_FALSE(e.crashed);
    ASSERT_EQ(e.apples.size(), 1u);
    EXPECT_TRUE(shows(e, p)) << "seed " << p.seed_looks;
    auto [x, y] = e.apples[0];
    EXPECT_EQ(p.screen.at(y, x).ch, '@') << "first apple for seed " << p.seed_looks;
    EXPECT_EQ(p.colours.at(y, x).color, 0x04);
}

TEST(MachineGame, CrashShowsPlayAgainAtRow12Column34) {
    Played p = play_in_machine(keys_for(60, 5, {}), 5, 3000);
    ASSERT_EQ(p.prompts, 1) << about(p);
    auto lines = p.run.screen_lines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[12].substr(34, 11), "Play again?");
    EXPECT_EQ(p.colours.at(12, 34).color, 0x02);
    EXPECT_EQ(lines[24].substr(0, 7), "score: ");
}

TEST(MachineGame, EatingShowsTheScore) {
    // Find how the key's tick maps onto the seed, then aim at a seed whose
    // first apple lies ahead of the snake on its row.
    Played probe = play_in_machine(keys_for(100, 5, {}), 5, 3000);
    ASSERT_EQ(probe.prompts, 1) << about(probe);
    int64_t offset = int64_t(probe.seed_looks) - 100;
    uint32_t seed = 100;
    for (;; seed++) {
        std::mt19937 gen = reference_generator(seed);
        Expected e = reference_game(blank_board(80, 25), gen, {}, 100000);
        if (!e.apples.empty() && e.apples[0].second == 10 && e.apples[0].first >= 20) break;
    }
    Played p = play_in_machine(keys_for(uint64_t(int64_t(seed) - offset), 5, {}), 5, 6000);
    ASSERT_EQ(p.seed_looks, seed) << "the seed did not follow the key's tick";
    std::mt19937 gen = reference_generator(seed);
    Expected e = reference_game(blank_board(80, 25), gen, {}, 100000);
    ASSERT_GE(e.score, 10);
    EXPECT_TRUE(shows(e, p)) << "seed " << seed;
    std::string status = "score: " + std::to_string(e.score);
    ASSERT_EQ(p.run.screen_lines().size(), 25u);
    EXPECT_EQ(p.run.screen_lines()[24].substr(0, status.size()), status);
}

struct AnswerCase {
    const char *answers;   // keys at the prompt, 30 ticks apart
    int machine_exit;      // 0: the game ended with status 0; 4: still asking at the tick limit
    int prompts;
};

void PrintTo(const AnswerCase &c, std::ostream *os) { *os << "answers \"" << c.answers << "\""; }

class MachinePrompt : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(MachinePrompt, AnswersEndOrRestartTheGame) {
    const AnswerCase &c = GetParam();
    // Each game runs 69 steps of 2 ticks into the right wall; answers come
    // 400 ticks after the previous key, well after the prompt.
    std::string after;
    for (const char *k = c.answers; *k; k++) after += std::string("{400}") + *k;
    Played p = play_in_machine(keys_for(60, 2, {}, after), 2, 5000);
    EXPECT_EQ(p.run.exit_code, c.machine_exit) << about(p);
    EXPECT_EQ(p.prompts, c.prompts) << about(p);
    if (c.machine_exit == 0)
        EXPECT_NE(p.run.err.find("snakepit exited with status 0"), std::string::npos) << p.run.err;
}

INSTANTIATE_TEST_SUITE_P(Answers, MachinePrompt,
                         ::testing::Values(AnswerCase{"n", 0, 1}, AnswerCase{"N", 0, 1},
                                           AnswerCase{"q", 4, 1}, AnswerCase{"qW1n", 0, 1},
                                           AnswerCase{"y", 4, 2}, AnswerCase{"Yn", 0, 2},
                                           AnswerCase{"yyN", 0, 3}));

TEST(MachinePrompt, YesRedrawsAFreshBoard) {
    Played p = play_in_machine(keys_for(60, 2, {}, "{400}y"), 2, 3000);
    ASSERT_EQ(p.prompts, 2) << about(p);
    std::mt19937 gen = reference_generator(p.seed_looks);
    Expected one = reference_game(blank_board(80, 25), gen, {}, 100000);
    Expected two = reference_game(one.board, gen, {}, 100000);
    EXPECT_TRUE(shows(two, p)) << "seed " << p.seed_looks;
}

TEST(MachineGame, KeyboardThatFailsIsNotAKeyPress) {
    // getchar fails on such a kernel: the game keeps waiting for a first key
    // instead of starting on the error code.
    MachineRun run = run_machine({"run", "--headless", "--no-getchar", "--keys", "{10}x",
                                  "--max-ticks", "500", "--timeout", "60", "snakepit", "5"},
                                 {.trace = true});
    EXPECT_NE(run.screen.find("Press any key to begin snakepit"), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find("score:"), std::string::npos) << "a game started:\n" << run.screen;
    EXPECT_EQ(run.exit_code, 4) << run.err;
}

}  // namespace
}  // namespace pit
