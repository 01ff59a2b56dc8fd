// System-call round trips: "benchcall N" asks the kernel for its task id
// N times (the cheapest call there is). Exits with 0 when every answer
// was the same id.
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

int main(int argc, char **argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 1;
    int id = gettid();
    for (int i = 0; i < rounds; ++i) {
        int again = gettid();
        if (again != id) {
            printf("benchcall: gettid gave %d, then %d in round %d\n", id, again, i);
            return 1;
        }
    }
    return 0;
}
