// grant_frames: the kernel must refuse grants over the caller's stack, over
// its read-only image and of 1 GiB at 1 GiB; then the memory eater takes
// every frame the kernel will give, and the test still has to end cleanly
// although it has neither stack nor memory left.
#include <report.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <syscall.h>

const char *report_label = "grant_frames:";

// grant_frames.S: both run without a stack; neither returns.
extern "C" __attribute__((noreturn)) void eat_memory(void (*final_sequence)(void),
                                                     const char *end_line);
extern "C" void final_sequence(void);

static const char kLabelText[] = "grant_frames:";
static const int kFaultStatus = 71;

static void *page_of(const volatile void *address) {
    return (void *)((uintptr_t)address & ~(uintptr_t)0xfff);
}

static __attribute__((noreturn)) void fail_with(int status) {
    report_finish(FAIL);
    exit(status);
}

int main(int argc, char **argv) {
    report_begin(COMPLETE);

    // A grant over the page that holds this local would replace it with a
    // zero-filled page.
    volatile int local = 42;
    int results[3];
    results[0] = grant_frames(page_of(&local), 4096);
    if (local != 42) {
        report_note("My brain hurts!");
        fail_with(kFaultStatus);
    }

    // The page of the label's text is part of the read-only image.
    results[1] = grant_frames(page_of(report_label), 4096);
    if (strcmp(report_label, kLabelText) != 0) {
        report_note("grant_frames() killed .data?");
        fail_with(kFaultStatus);
    }

    results[2] = grant_frames((void *)0x40000000, 0x40000000);

    for (int i = 0; i < 3; i++) {
        if (results[i] == 0) {
            report_note("I *want* my outs to count!!!");
            report_notef("died on %d", i);
            fail_with(kFaultStatus);
        }
    }

    // The end line is built while there is still a stack to build it on.
    char end_line[REPORT_LINE_SIZE];
    report_format_finish(end_line, sizeof end_line, SUCCESS);
    eat_memory(final_sequence, end_line);
}
