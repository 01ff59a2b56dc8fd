// unmapcheck: 49 rounds of granting a growing region at 1 GiB, checking
// that every page reads as zero (also those written in the round before),
// writing each page and removing the region again. Failures are collected
// and reported once, after the last round.
#include <d7e/layout.h>
#include <report.h>
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "unmapcheck:";

static char *const kBase = (char *)0x40000000;
static const int kRounds = 49;
static const int kPage = D7E_PAGE_SIZE;

// Returns whether the round found a fault.
static bool run_round(int pages) {
    if (grant_frames(kBase, pages * kPage) != 0) {
        log_printf("grant_frames failed to allocated %d bytes at %x", pages * kPage,
                   (unsigned)kBase);
        // Nothing was granted: touching the region would only get the test
        // killed, and removing it would blame remove_pages for nothing.
        return true;
    }
    bool failed = false;
    for (int j = 0; j < pages; j++) {
        volatile int *page = (volatile int *)(kBase + j * kPage);
        if (*page != 0) {
            log_printf("allocated page not zeroed at %x", (unsigned)page);
            failed = true;
        }
        *page = j + 1;
    }
    if (remove_pages(kBase) != 0) {
        log_printf("remove_pages failed to remove pages at %x", (unsigned)kBase);
        failed = true;
    }
    return failed;
}

int main(int argc, char **argv) {
    report_begin(COMPLETE);
    log_printf("This test exercises remove_pages\n");
    log_printf("It assumes that grant_frames works as documented\n");

    bool failed = false;
    for (int i = 1; i <= kRounds; i++) {
        if (run_round(i)) failed = true;
    }

    if (failed) {
        report_finish(FAIL);
        exit(-1);
    }
    report_finish(SUCCESS);
    exit(0);
}
