// Two threads that work and print in turns the scheduler alone decides:
// each prints a line after every stretch of work, with how far the other
// thread has got in its work, so the lines show to the loop iteration
// where time slices ended.
#include <stdio.h>
#include <syscall.h>

extern "C" int start_second_thread(void (*fn)(), void *stack_top);

namespace {

alignas(16) char second_stack[8192];
volatile unsigned progress[2];
volatile int second_done;

__attribute__((noinline)) void work(int me, int steps) {
    for (int i = 0; i < steps; ++i) progress[me] = progress[me] + 1;
}

void race(int me) {
    for (int round = 0; round < 40; ++round) {
        work(me, 600 + round * 53);
        printf("%c %d, the other at %u\n", "ab"[me], round, progress[1 - me]);
    }
}

void second() {
    race(1);
    second_done = 1;
    exit_thread();
}

}  // namespace

int main() {
    if (start_second_thread(second, second_stack + sizeof second_stack) < 0) return 1;
    race(0);
    while (!second_done) yield(-1);
    return 0;
}
