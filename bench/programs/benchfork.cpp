// fork, exit and wait, N times over: each child exits at once with a
// status the parent checks. Exits with 0 when every round trip worked.
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

int main(int argc, char **argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 1;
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
    return 0;
}
