// Guest code larger than the machine's translated-code buffer holds at
// first: "benchbigcode N" runs N passes over one straight-line stretch of
// about 112 KiB of code (32,768 instructions), so every pass translates
// more than the buffer's first bound, and prints a checksum.
#include <stdio.h>
#include <stdlib.h>

static unsigned pass(unsigned seed) {
    unsigned a = seed, b = 0;
    __asm__ volatile(
        ".rept 16384\n\t"
        "addl $0x9e3779b9, %0\n\t"
        "xorl %0, %1\n\t"
        ".endr"
        : "+r"(a), "+r"(b)
        :
        : "cc");
    return a ^ b;
}

int main(int argc, char **argv) {
    long passes = argc > 1 ? strtol(argv[1], nullptr, 10) : 1;
    unsigned sum = 0;
    for (long i = 0; i < passes; ++i) sum += pass((unsigned)i);
    printf("benchbigcode: %ld passes, checksum %08x\n", passes, sum);
    return 0;
}
