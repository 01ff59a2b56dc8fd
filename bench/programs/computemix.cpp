// computemix ITERATIONS: runs the compute mix that many times and prints
// its checksum; exits with 1 when a self-check failed. The same source
// builds for the machine and as a native i386 Linux program, so the three
// (machine, a user-mode emulator, the processor itself) can be compared.
#include <stdio.h>
#include <stdlib.h>

#include "compute_mix.h"

int main(int argc, char **argv) {
    int iterations = argc > 1 ? atoi(argv[1]) : 1;
    if (iterations < 0) iterations = 0;
    mix_result result = compute_mix((uint32_t)iterations);
    if (result.failure) {
        printf("computemix: self-check failed: %s\n", result.failure);
        return 1;
    }
    printf("computemix: %d iterations, checksum %08x\n", iterations, (unsigned)result.checksum);
    return 0;
}
