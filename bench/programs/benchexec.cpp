// exec round trips: "benchexec N" replaces itself with "benchexec N-1"
// until N is 0, all in one task; "benchexec spawn N" forks N children
// that each exec benchexec 0 and are waited for. Exits with 0 when every
// step worked.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syscall.h>

static char program[] = "benchexec";

static int exec_with(const char *count) {
    char word[16];
    int n = 0;
    while (count[n] && n < 15) {
        word[n] = count[n];
        ++n;
    }
    word[n] = 0;
    char *args[] = {program, word, 0};
    return exec(program, args);
}

static int spawn_rounds(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        int child = fork();
        if (child == 0) {
            int result = exec_with("0");
            printf("benchexec: exec failed (%d)\n", result);
            exit(3);
        }
        if (child < 0) {
            printf("benchexec: fork failed (%d) in round %d\n", child, i);
            return 1;
        }
        int status = -1;
        if (wait(&status) != child || status != 0) {
            printf("benchexec: child of round %d ended with %d\n", i, status);
            return 1;
        }
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc > 2 && strcmp(argv[1], "spawn") == 0) return spawn_rounds(atoi(argv[2]));
    int left = argc > 1 ? atoi(argv[1]) : 0;
    if (left <= 0) return 0;
    char count[16];
    snprintf(count, sizeof count, "%d", left - 1);
    int result = exec_with(count);
    printf("benchexec: exec failed (%d) with %d left\n", result, left);
    return 1;
}
