// Guest code that runs until the machine stops it, for the instruction
// rates: "benchspin registers" loops over register-only arithmetic (one
// short block, no memory access); "benchspin memory" clears and copies
// 1 MiB buffers with the runtime's memset and memcpy, over and over.
#include <stdio.h>
#include <string.h>

static const unsigned buffer_size = 1u << 20;
static char source[buffer_size];
static char target[buffer_size];

static void spin_registers() {
    __asm__ volatile(
        "1:\n\t"
        "addl %%eax, %%ebx\n\t"
        "xorl %%ebx, %%ecx\n\t"
        "incl %%edx\n\t"
        "subl %%ecx, %%eax\n\t"
        "roll $3, %%ebx\n\t"
        "andl %%edx, %%ecx\n\t"
        "orl %%eax, %%esi\n\t"
        "addl %%esi, %%edi\n\t"
        "jmp 1b"
        :
        :
        : "eax", "ebx", "ecx", "edx", "esi", "edi", "cc");
}

static void spin_memory() {
    for (unsigned round = 0;; ++round) {
        memset(source, (int)(round & 0xff), buffer_size);
        memcpy(target, source, buffer_size);
    }
}

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "registers") == 0) spin_registers();
    if (argc > 1 && strcmp(argv[1], "memory") == 0) spin_memory();
    printf("usage: benchspin registers|memory\n");
    return 2;
}
