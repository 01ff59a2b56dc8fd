// snakepit: a snake game for the text console.
//
// The main thread measures the console, draws with set_cursor,
// set_text_color and print, and paces the game with sleep. A key-reader
// thread (key_reader.S) blocks in getchar and publishes the latest key in
// last_key. Apples land where the Mersenne Twister says (mt19937.cpp),
// seeded by how long the player took to press the first key. The task
// ends, both threads at once, through exit_task.
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

#include "mt19937.h"
#include "snakepit.h"

namespace {

constexpr int kMaxLength = 100;      // cells in the snake's ring
constexpr int kStartLength = 10;
constexpr int kStartColumn = 10;
constexpr int kStartRow = 10;
constexpr int kApples = 10;
constexpr int kApplePoints = 10;
constexpr int kRowBuffer = 128;      // spaces printed per call when painting rows
constexpr int kProbeLimit = 4096;    // a console that never refuses a position is taken as this big
constexpr int kStatusNumberColumn = 7;

constexpr int kEmptyColor = 0x00;
constexpr int kWallColor = 0x30;
constexpr int kSnakeColor = 0x60;
constexpr int kAppleColor = 0x04;
constexpr int kTextColor = 0x02;

constexpr char kPlayAgain[] = "Play again?";
constexpr int kPlayAgainLength = sizeof kPlayAgain - 1;

const char *const kInstructions[] = {
    "Move the snake using the controls listed below.\n",
    "Eat the apples to get points, but don't hit the\n",
    "wall or let the snake bite himself.\n",
    "UP - w\n",
    "DOWN - s\n",
    "LEFT - a\n",
    "RIGHT - d\n",
    "\n\n",
    "Press any key to begin snakepit\n",
};

struct cell {
    int x;   // column
    int y;   // row
};

struct snake_state {
    int length;
    int head;                  // index in cells of the head
    cell cells[kMaxLength];    // ring; the snake ends at head
    char direction;            // 'w', 'a', 's' or 'd'
};

struct apple {
    int x;
    int y;
    int active;
};

}  // namespace

extern "C" {

int screen_cols;
int screen_rows;
int score;
int step_delay = 75;
volatile int last_key = -1;

}

namespace {

snake_state snake;
apple apples[kApples];
int apple_countdown;
constinit mt_state generator = {{0}, MT_UNSEEDED};
char row_buffer[kRowBuffer];

int ring(int index) { return ((index % kMaxLength) + kMaxLength) % kMaxLength; }

// The console's width and height: the first column, and the first row, at
// which set_cursor fails. A console that never refuses is taken to be
// kProbeLimit wide or high rather than probed forever.
int probe_columns() {
    int col = 0;
    while (col < kProbeLimit && set_cursor(0, col) == 0) col++;
    return col;
}

int probe_rows() {
    int row = 0;
    while (row < kProbeLimit && set_cursor(row, 0) == 0) row++;
    return row;
}

// Prints count spaces at the cursor in the current colour, a buffer-full
// at a time, so that a console of any width is painted whole.
void print_spaces(int count) {
    while (count > 0) {
        int piece = count < kRowBuffer ? count : kRowBuffer;
        print(piece, row_buffer);
        count -= piece;
    }
}

void paint_cell(int row, int col, int color, const char *text) {
    if (set_cursor(row, col) == 0) {
        set_text_color(color);
        print(1, text);
    }
}

void seed_from_first_key() {
    unsigned int looks = 0;
    while (last_key == -1) {
        sleep(1);
        looks++;
    }
    mt_seed(&generator, looks);
}

void draw_board() {
    int w = screen_cols;
    int h = screen_rows;
    for (int i = 0; i < kRowBuffer; i++) row_buffer[i] = ' ';

    set_text_color(kEmptyColor);
    set_cursor(h - 1, 0);
    print_spaces(w);

    set_text_color(kWallColor);
    set_cursor(0, 0);
    print_spaces(w);

    for (int row = 1; row <= h - 3; row++) {
        set_text_color(kEmptyColor);
        set_cursor(row, 0);
        print_spaces(w);
        set_text_color(kWallColor);
        set_cursor(row, 0);
        print_spaces(1);
        set_cursor(row, w - 1);
        print_spaces(1);
    }

    set_cursor(h - 2, 0);
    print_spaces(w);

    score = 0;
    set_cursor(h - 1, 0);
    set_text_color(kTextColor);
    printf("score: %d", score);
}

void reset_snake() {
    snake.length = kStartLength;
    snake.head = kStartLength - 1;
    for (int i = 0; i < kMaxLength; i++) {
        snake.cells[i].x = i < kStartLength ? kStartColumn : 0;
        snake.cells[i].y = i < kStartLength ? kStartRow : 0;
    }
    snake.direction = 'd';
}

// Draws until the value lands inside the field; 0 when the field has no
// cells in this dimension, which leaves the apple unplaced.
int draw_field_position(int span) {
    if (span < 1) return 0;
    for (;;) {
        int pos = field_position(mt_draw(&generator), span);
        if (pos != 0) return pos;
    }
}

void place_apple() {
    int slot = 0;
    while (slot < kApples && apples[slot].active) slot++;
    if (slot == kApples) return;

    int span_x = screen_cols - 2;
    int span_y = screen_rows - 3;
    if (span_x < 1 || span_y < 1) return;   // no field to put it in
    int x = draw_field_position(span_x);
    int y = draw_field_position(span_y);

    apples[slot].x = x;
    apples[slot].y = y;
    apples[slot].active = 1;
    set_text_color(kAppleColor);
    set_cursor(y, x);
    print(1, "@");
}

void steer(int key) {
    char d = snake.direction;
    if (key == 'a' && d != 'd') snake.direction = 'a';
    else if (key == 'd' && d != 'a') snake.direction = 'd';
    else if (key == 's' && d != 'w') snake.direction = 's';
    else if (key == 'w' && d != 's') snake.direction = 'w';
}

void eat_at(int x, int y) {
    for (int i = 0; i < kApples; i++) {
        if (apples[i].active && apples[i].x == x && apples[i].y == y) {
            score += kApplePoints;
            apples[i].active = 0;
            snake.length += 1;
            if (snake.length > kMaxLength) snake.length = kMaxLength;
        }
    }
}

// One step: the head moves one cell, the tail cell is erased (with the
// length from before any growth of this step), and apples under the head
// are eaten. Returns the new head position.
cell advance_snake() {
    cell pos = snake.cells[snake.head];
    snake.head = ring(snake.head + 1);
    cell tail = snake.cells[ring(snake.head - snake.length)];

    switch (snake.direction) {
    case 'a': pos.x -= 1; break;
    case 'd': pos.x += 1; break;
    case 's': pos.y += 1; break;
    case 'w': pos.y -= 1; break;
    default: panic("Impossible direction %d", snake.direction);
    }
    snake.cells[snake.head] = pos;

    paint_cell(tail.y, tail.x, kEmptyColor, " ");
    paint_cell(pos.y, pos.x, kSnakeColor, " ");
    eat_at(pos.x, pos.y);
    return pos;
}

// A crash is a head in a wall or on one of the length - 1 cells behind it.
bool check_crash(cell pos) {
    if (pos.x <= 0 || pos.x >= screen_cols - 1) return true;
    if (pos.y <= 0 || pos.y >= screen_rows - 2) return true;
    int stop = ring(snake.head - snake.length);
    for (int i = ring(snake.head - 1); i != stop; i = ring(i - 1)) {
        if (snake.cells[i].x == pos.x && snake.cells[i].y == pos.y) return true;
    }
    return false;
}

void play_game() {
    for (int i = 0; i < kApples; i++) apples[i].active = 0;
    apple_countdown = 0;
    for (;;) {
        steer(last_key);   // the key stays in place and is seen again next step

        if (apple_countdown == 0) {
            place_apple();
            apple_countdown = (int)(mt_draw(&generator) / 214748364u) + 20;
        }

        cell head = advance_snake();

        set_cursor(screen_rows - 1, kStatusNumberColumn);
        set_text_color(kTextColor);
        printf("%d", score);

        sleep(step_delay);
        apple_countdown -= 1;
        if (check_crash(head)) return;
    }
}

// Shows "Play again?" and spins on last_key until the player answers;
// true for another game.
bool ask_play_again() {
    set_text_color(kTextColor);
    set_cursor(screen_rows / 2, (screen_cols - kPlayAgainLength) / 2);
    last_key = -1;
    print(kPlayAgainLength, kPlayAgain);
    for (;;) {
        int key = last_key & 0xff;
        if (key == 'y' || key == 'Y') return true;
        if (key == 'n' || key == 'N') return false;
    }
}

// exit_task does not come back when it works; if it ever does, the invalid
// instruction hands the task to the kernel's fault handling rather than
// letting the game run on.
[[noreturn]] void end_task(int status) {
    exit_task(status);
    __builtin_trap();
}

}  // namespace

extern "C" int field_position(unsigned int r, int span) {
    if (span < 1) return 0;
    unsigned int pos = r / (0xFFFFFFFFu / (unsigned int)span) + 1u;
    return pos <= (unsigned int)span ? (int)pos : 0;
}

extern "C" int main(int argc, char **argv) {
    if (argc > 1) step_delay = atoi(argv[1]);

    screen_cols = probe_columns();
    screen_rows = probe_rows();

    int reader = start_key_reader();
    if (reader < 0) {
        printf("Cannot launch \"thread\" (%d)\n", reader);
        end_task(reader);
    }

    for (const char *line : kInstructions) printf("%s", line);

    seed_from_first_key();

    for (;;) {
        draw_board();
        reset_snake();
        last_key = -1;
        play_game();
        if (!ask_play_again()) end_task(0);
    }
}
