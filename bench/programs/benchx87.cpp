// x87 instructions: "benchx87 sin N" runs fsin N times (an instruction the
// machine computes on the host's x87, each a stop of the emulator),
// "benchx87 add N" runs fadd N times (one the emulator computes itself).
// Exits with 0 when the result is a number.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    bool sine = argc > 1 && strcmp(argv[1], "sin") == 0;
    int rounds = argc > 2 ? atoi(argv[2]) : 1;
    long double x = 0.5L;
    for (int i = 0; i < rounds; ++i) {
        if (sine)
            asm volatile("fsin" : "+t"(x));
        else
            asm volatile("fadd %%st(0), %%st(0)\n\tfmul %%st(0), %%st(0)" : "+t"(x));
        if (!sine && x > 1e30L) x = 0.5L;
    }
    if (x != x) {
        printf("benchx87: the result is not a number\n");
        return 1;
    }
    return 0;
}
