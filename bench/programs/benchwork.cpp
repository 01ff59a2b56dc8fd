// CPU-bound guest work for the instruction-rate benchmark: formats
// records, copies and clears memory, parses the numbers back and sorts a
// small table, round after round. With a round count it stops after that
// many rounds and exits with 0 when every parsed number matched; without
// one it runs until the machine stops it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char arena[8192];
static char *table[32];
static char names[32][24];

static unsigned next_random(unsigned *state) {
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

static void sort_table(int count) {
    for (int pass = 0; pass < count; ++pass) {
        int swapped = 0;
        for (int i = 0; i + 1 < count - pass; ++i) {
            if (strcmp(table[i], table[i + 1]) > 0) {
                char *t = table[i];
                table[i] = table[i + 1];
                table[i + 1] = t;
                swapped = 1;
            }
        }
        if (!swapped) break;
    }
}

// One round; returns 0 when every number read back equals what was written.
static int round_of_work(unsigned *state, unsigned *checksum) {
    char line[128];
    int mismatches = 0;
    for (int i = 0; i < 32; ++i) {
        int value = (int)(next_random(state) % 2000001u) - 1000000;
        unsigned mask = next_random(state);
        snprintf(names[i], sizeof names[i], "item%05u", next_random(state) % 100000u);
        int n = snprintf(line, sizeof line, "%-12s %8d %08x %c [%s]", names[i], value, mask,
                         'a' + (int)(mask % 26u), i % 2 ? "odd" : "even");
        int offset = (int)(next_random(state) % (sizeof arena - sizeof line));
        memcpy(arena + offset, line, (size_t)n + 1);
        if (strlen(arena + offset) != n) ++mismatches;
        char *end = 0;
        int parsed = strtol(arena + offset + 13, &end, 10);
        if (parsed != value) ++mismatches;
        *checksum = *checksum * 31u + (unsigned)parsed + (unsigned)n;
        memset(arena + offset, ' ', (size_t)n);
        table[i] = names[i];
    }
    sort_table(32);
    for (int i = 0; i + 1 < 32; ++i)
        if (strcmp(table[i], table[i + 1]) > 0) ++mismatches;
    return mismatches;
}

int main(int argc, char **argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 0;
    unsigned state = 1, checksum = 0;
    int mismatches = 0;
    for (int r = 0; rounds <= 0 || r < rounds; ++r) mismatches += round_of_work(&state, &checksum);
    printf("benchwork: %d rounds, checksum %08x, %d mismatches\n", rounds, checksum, mismatches);
    return mismatches == 0 ? 0 : 1;
}
