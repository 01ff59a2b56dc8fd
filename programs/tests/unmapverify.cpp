// unmapverify: after remove_pages the region must be gone, so that the
// load from its third page kills the task. Getting past that load is the
// failure.
#include <report.h>
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "unmapverify:";

static char *const kBase = (char *)0x40000000;
static volatile int *const kThirdPage = (volatile int *)0x40002000;
static const int kStored = 5;

static __attribute__((noreturn)) void fail(void) {
    report_finish(FAIL);
    exit(-1);
}

int main(int argc, char **argv) {
    report_begin(ABORT);
    log_printf("This test checks that remove_pages removed the pages\n");
    log_printf("It assumes that grant_frames works as documented\n");

    if (grant_frames(kBase, 0x5000) != 0) {
        log_printf("grant_frames failed at %x", (unsigned)kBase);
        fail();
    }
    if (*kThirdPage != 0) {
        log_printf("allocated page not zeroed at %x", (unsigned)kThirdPage);
        fail();
    }
    *kThirdPage = kStored;
    if (remove_pages(kBase) != 0) {
        log_printf("remove_pages failed to remove pages at %x", (unsigned)kBase);
        fail();
    }
    report_note("pages removed");

    int value = *kThirdPage;   // the kernel ends the task here
    if (value == kStored) {
        report_note("pages not really removed");
    } else {
        report_notef("pages still mapped, got %d", value);
    }
    fail();
}
