// Grant and remove round trips: "benchgrant PAGES N" asks for PAGES fresh
// pages N times, checks that the first and last word read zero, writes
// them, and gives the pages back. Exits with 0 when every step worked.
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

#include <d7e/layout.h>

// Far above the program and its heap, far below the stack.
static char *const region = (char *)0x40000000;

int main(int argc, char **argv) {
    int pages = argc > 1 ? atoi(argv[1]) : 1;
    int rounds = argc > 2 ? atoi(argv[2]) : 1;
    int length = pages * (int)D7E_PAGE_SIZE;
    volatile unsigned *first = (volatile unsigned *)region;
    volatile unsigned *last = (volatile unsigned *)(region + length - sizeof(unsigned));
    for (int i = 0; i < rounds; ++i) {
        int granted = grant_frames(region, length);
        if (granted != 0) {
            printf("benchgrant: grant of %d pages failed (%d) in round %d\n", pages, granted, i);
            return 1;
        }
        if (*first != 0 || *last != 0) {
            printf("benchgrant: granted pages were not zero in round %d\n", i);
            return 1;
        }
        *first = (unsigned)i + 1;
        *last = (unsigned)i + 1;
        int removed = remove_pages(region);
        if (removed != 0) {
            printf("benchgrant: remove failed (%d) in round %d\n", removed, i);
            return 1;
        }
    }
    return 0;
}
