// hogframes: a recursion of 1 MiB stack frames without end, each touched
// page by page from the top down, so that the stack grows until the kernel
// has no memory left to give and the task is killed.
#include <d7e/layout.h>
#include <report.h>
#include <stdlib.h>

const char *report_label = "hogframes:";

static const int kFrameBytes = 1048576;
static const int kPage = D7E_PAGE_SIZE;
static const int kPagesPerFrame = kFrameBytes / kPage;

// The recursion has no end on purpose.
#pragma GCC diagnostic ignored "-Winfinite-recursion"

// Returns only if the stack never runs out. The byte read after the
// recursive call keeps the call from becoming a jump that would reuse the
// frame.
static __attribute__((noinline)) int eat_stack(int n) {
    volatile char frame[kFrameBytes];
    for (int offset = kFrameBytes - 1; offset >= kPage - 1; offset -= kPage) {
        frame[offset] = 'a';
    }
    report_notef("used %d pages = %d MB", n * kPagesPerFrame, n);
    return eat_stack(n + 1) + frame[kFrameBytes - 1];
}

int main(int argc, char **argv) {
    report_begin(ABORT);
    eat_stack(1);
    report_finish(FAIL);
    exit(42);
}
