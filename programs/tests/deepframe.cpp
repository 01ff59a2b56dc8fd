// deepframe: one 64 KiB stack frame whose first touch lies at its bottom,
// about 64 KiB below the stack in use, which the automatic stack growth
// must map in one step.
#include <report.h>
#include <stdlib.h>

const char *report_label = "deepframe:";

static const unsigned kFrameBytes = 65536;

// Fills from the lowest address up.
static __attribute__((noinline)) void fill(volatile unsigned char *bytes, unsigned count) {
    for (unsigned i = 0; i < count; i++) bytes[i] = (unsigned char)i;
}

static __attribute__((noinline)) void use_deep_frame(void) {
    volatile unsigned char frame[kFrameBytes];
    fill(frame, kFrameBytes);
}

int main(int argc, char **argv) {
    report_begin(COMPLETE);
    use_deep_frame();
    report_note("stack allocation successful");
    report_finish(SUCCESS);
    exit(42);
}
