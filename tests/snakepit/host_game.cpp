// The scripted kernel for the host build of the game: a console of cells
// with a cursor and a colour byte, a clock that sleep advances, keys that
// land in last_key when due. Each game runs in a forked child, which sends
// its outcome back through a pipe.
#include "host_game.h"

#include "console_model.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int snakepit_main(int argc, char **argv);
// Both sides share this int: the kernel functions below store key codes in it and the game reads
// it, with -1 standing for no key.
extern volatile int last_key;
}

namespace pit {
namespace {

struct Child {
    Script script;
    Outcome outcome;
    ConsoleModel console;
    uint64_t now = 0;
    // Index of the first key not yet delivered; it only moves forward, so each scripted key lands
    // once.
    size_t next_key = 0;
    size_t next_answer = 0;
    int out_fd = -1;
};

Child *child;   // set in the forked child only

// A pipe may take only part of a large buffer, so this loops until all is written. On failure the
// child leaves with status 3, which play() turns into End::Killed.
void put_bytes(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) _exit(3);
        p += n;
        size -= size_t(n);
    }
}

void put_string(int fd, const std::string &s) {
    uint64_t n = s.size();
    put_bytes(fd, &n, sizeof n);
    put_bytes(fd, s.data(), s.size());
}

// Copies the console and clock into the outcome, sends it and ends the child. The order and sizes
// of the fields must match read_outcome, as the stream carries no tags.
[[noreturn]] void finish(End end, int status = 0) {
    Outcome &o = child->outcome;
    o.board = child->console.board;
    o.end = end;
    o.status = status;
    o.ticks = child->now;
    int fd = child->out_fd;
    put_bytes(fd, &o.end, sizeof o.end);
    put_bytes(fd, &o.status, sizeof o.status);
    put_bytes(fd, &o.ticks, sizeof o.ticks);
    put_bytes(fd, &o.prompts, sizeof o.prompts);
    put_string(fd, o.printed);
    put_string(fd, o.panic);
    put_bytes(fd, &o.board.cols, sizeof o.board.cols);
    put_bytes(fd, &o.board.rows, sizeof o.board.rows);
    put_bytes(fd, o.board.cells.data(), o.board.cells.size() * sizeof(Cell));
    close(fd);
    _exit(0);
}

// Stops at the first key not yet due, so the script must be sorted by tick. When one sleep passes
// several keys the last wins: going from tick 60 to 80 with keys due at 65 and 70 leaves only the
// second in last_key.
void deliver_due_keys() {
    auto &keys = child->script.keys;
    while (child->next_key < keys.size() && keys[child->next_key].tick <= child->now)
        last_key = keys[child->next_key++].code;
}

}  // namespace

std::string Board::row_text(int row) const {
    std::string text;
    for (int c = 0; c < cols; c++) text += at(row, c).ch;
    return text;
}

const char *end_name(End end) {
    switch (end) {
    case End::Exited: return "exited";
    case End::AtPrompt: return "at prompt";
    case End::OutOfTime: return "out of time";
    case End::Panicked: return "panicked";
    case End::Returned: return "returned from main";
    case End::Killed: return "killed";
    }
    return "?";
}

namespace {

bool get_bytes(FILE *in, void *data, size_t size) { return fread(data, 1, size, in) == size; }

bool get_string(FILE *in, std::string &s) {
    uint64_t n = 0;
    // A length above 64 MiB (1 << 26) is refused before the resize, and the whole outcome then
    // counts as incomplete.
    if (!get_bytes(in, &n, sizeof n) || n > (1u << 26)) return false;
    s.resize(n);
    return get_bytes(in, s.data(), n);
}

bool read_outcome(FILE *in, Outcome &o) {
    if (!get_bytes(in, &o.end, sizeof o.end) || !get_bytes(in, &o.status, sizeof o.status) ||
        !get_bytes(in, &o.ticks, sizeof o.ticks) || !get_bytes(in, &o.prompts, sizeof o.prompts) ||
        !get_string(in, o.printed) || !get_string(in, o.panic) ||
        !get_bytes(in, &o.board.cols, sizeof o.board.cols) ||
        !get_bytes(in, &o.board.rows, sizeof o.board.rows))
        return false;
    o.board.cells.resize(size_t(o.board.cols) * size_t(o.board.rows));
    return get_bytes(in, o.board.cells.data(), o.board.cells.size() * sizeof(Cell));
}

}  // namespace

Outcome play(const Script &script) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    // Empties the stdio buffers before the fork, so that the child holds no copy of pending output
    // that could be written twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(20);   // a game that never ends is a failure, not a hang
        child = new Child{script, {}, ConsoleModel(script.cols, script.rows), 0, 0, 0, fds[1]};
        std::vector<std::string> words{"snakepit"};
        words.insert(words.end(), script.args.begin(), script.args.end());
        std::vector<char *> argv;
        // These pointers go into the strings of words, which must not change or grow from here on.
        for (auto &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        snakepit_main(int(words.size()), argv.data());
        finish(End::Returned);
    }
    // The parent must drop its own write end, or it would never see end of file when the child
    // dies early.
    close(fds[1]);
    Outcome outcome;
    FILE *in = fdopen(fds[0], "rb");
    // Read before waiting: an outcome larger than the pipe's buffer would block the child in write
    // while the parent sat in waitpid.
    bool complete = read_outcome(in, outcome);
    fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) outcome.end = End::Killed;
    return outcome;
}

}  // namespace pit

using pit::child;

extern "C" {

int start_key_reader(void) {
    // Reset first, then deliver: a key due at tick 0 would otherwise be wiped out.
    last_key = -1;
    pit::deliver_due_keys();
    return child->script.reader_result;
}

int pit_sleep(int ticks) {
    if (ticks > 0) child->now += uint64_t(ticks);
    // A clock exactly at max_ticks still goes on. Past it the run ends before keys are delivered.
    if (child->now > child->script.max_ticks) pit::finish(pit::End::OutOfTime);
    pit::deliver_due_keys();
    return 0;
}

int pit_print(int len, const char *buf) {
    std::string text(buf, size_t(len > 0 ? len : 0));
    // Only a single print of exactly this text counts as the prompt.
    bool prompt = text == "Play again?";
    if (prompt) {
        child->outcome.prompts++;
        auto &answers = child->script.answers;
        if (child->next_answer < answers.size()) last_key = answers[child->next_answer++];
    }
    child->outcome.printed += text;
    child->console.write(text);
    // Checked after the write, so the final board shows the prompt. With no answers left, a key
    // still held in last_key lets the game continue.
    if (prompt && last_key == -1) pit::finish(pit::End::AtPrompt);
    return 0;
}

int pit_set_cursor(int row, int col) { return child->console.set_cursor(row, col) ? 0 : -1; }

int pit_set_text_color(int color) {
    child->console.set_color(color);
    return 0;
}

int pit_exit_task(int status) { pit::finish(pit::End::Exited, status); }

int pit_printf(const char *fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // vsnprintf returns the untruncated length, so 600 becomes 511, the bytes really in text. A
    // negative result passes through and pit_print treats it as empty.
    if (n > int(sizeof text) - 1) n = int(sizeof text) - 1;
    return pit_print(n, text);
}

int pit_atoi(const char *s) { return atoi(s); }

void pit_panic(const char *fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    child->outcome.panic = text;
    pit::finish(pit::End::Panicked, -4);
}

}
