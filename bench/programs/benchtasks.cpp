// Live tasks, for the host memory each one costs: "benchtasks N" forks N
// children that all sleep at once, then reaps them. Each child has run
// (it returned from fork and called the kernel) before the machine holds
// all N. Exits with 0 when every child was started and reaped.
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

int main(int argc, char **argv) {
    int children = argc > 1 ? atoi(argv[1]) : 1;
    for (int i = 0; i < children; ++i) {
        int child = fork();
        if (child == 0) {
            sleep(100);
            exit(0);
        }
        if (child < 0) {
            printf("benchtasks: fork failed (%d) for child %d\n", child, i);
            return 1;
        }
    }
    for (int i = 0; i < children; ++i) {
        int status = -1;
        if (wait(&status) < 0 || status != 0) {
            printf("benchtasks: child ended with %d\n", status);
            return 1;
        }
    }
    return 0;
}
