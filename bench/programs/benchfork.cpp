// fork, exit and wait, N times over: each child exits at once with a
// status the parent checks. "benchfork LIVE N" first starts LIVE children
// that sleep through the rounds (and are reaped after them), so that the
// rounds run beside that many live tasks. Exits with 0 when every round
// trip worked.
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

// Longer than any run of the rounds; the clock jumps there once only the
// sleepers are left.
#define SLEEP_TICKS 1000000000

static int start_sleepers(int live) {
    for (int i = 0; i < live; ++i) {
        int child = fork();
        if (child == 0) {
            sleep(SLEEP_TICKS);
            exit(0);
        }
        if (child < 0) {
            printf("benchfork: fork failed (%d) for sleeper %d\n", child, i);
            return 0;
        }
    }
    return 1;
}

static int reap_sleepers(int live) {
    for (int i = 0; i < live; ++i) {
        int status = -1;
        if (wait(&status) < 0 || status != 0) {
            printf("benchfork: a sleeper ended with %d\n", status);
            return 0;
        }
    }
    return 1;
}

int main(int argc, char **argv) {
    int live = argc > 2 ? atoi(argv[1]) : 0;
    int rounds = argc > 1 ? atoi(argv[argc - 1]) : 1;
    if (!start_sleepers(live)) return 1;
    for (int i = 0; i < rounds; ++i) {
        int child = fork();
        if (child == 0) exit(i & 0x7f);
        if (child < 0) {
            printf("benchfork: fork failed (%d) in round %d\n", child, i);
            return 1;
        }
        int status = -1;
        int reaped = wait(&status);
        if (reaped != child || status != (i & 0x7f)) {
            printf("benchfork: wait gave %d status %d for child %d in round %d\n", reaped, status, child, i);
            return 1;
        }
    }
    return reap_sleepers(live) ? 0 : 1;
}
