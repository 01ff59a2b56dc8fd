// imageprobe: the loader must place every initialised datum at its link
// address with its value, over all three pages of the initialised data,
// and hand over the zeroed data as zeros. The data themselves are laid out
// in imageprobe.S; this file holds no data of its own so that they start
// the data segment.
#include <report.h>
#include <stdint.h>
#include <stdlib.h>

// imageprobe.S, in this order in the initialised data after report_label.
extern "C" {
extern volatile int probe_feed;           // 0xFEED
extern volatile int probe_face;           // 0xFACE
extern volatile char probe_block[8192];   // 1, 2, 3, then zeros
extern volatile int probe_far_face;       // 0xFACE, two pages after probe_feed
extern void *volatile probe_self_a;       // its own address
extern void *volatile probe_self_b;       // its own address
extern volatile int probe_zeroed;         // zero-filled data
}

static int errors = 0;

static void check(bool holds, const char *note) {
    if (holds) return;
    report_note(note);
    report_finish(FAIL);
    errors--;
}

int main(int argc, char **argv) {
    report_begin(COMPLETE);
    check(probe_feed == 0xFEED, ".data contains the wrong value");
    check(probe_face == 0xFACE, ".data contains the wrong value");
    check(probe_zeroed == 0, ".bss not zeroed");
    check(probe_far_face == 0xFACE, ".data contains wrong value");
    check((uintptr_t)&probe_feed < (uintptr_t)&probe_zeroed, "linker botch???");
    check(probe_self_a == (void *)&probe_self_a && probe_self_b == (void *)&probe_self_b,
          "One of the flay-rods has gone out askew on the treadle!");
    if (errors == 0) {
        report_finish(SUCCESS);
        exit(0);
    }
    exit(42);
}
