// The probes' shared check and verdict.
#include "probe_check.h"

#include <report.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

namespace {

int failures;
const int kFailedStatus = 1;

}  // namespace

extern "C" {

void probe_begin(void) {
    report_begin(COMPLETE);
    set_exit_status(kFailedStatus);
}

int probe_expect(int ok, const char *fmt, ...) {
    if (ok) return 1;
    char note[REPORT_LINE_SIZE];
    va_list args;
    va_start(args, fmt);
    vsnprintf(note, sizeof note, fmt, args);
    va_end(args);
    report_note(note);
    failures++;
    return 0;
}

int probe_failures(void) { return failures; }

// The whole task ends, so that a thread a failed check left blocked or
// running cannot keep it alive.
void probe_finish(void) {
    report_finish(failures == 0 ? SUCCESS : FAIL);
    exit_task(failures == 0 ? 0 : kFailedStatus);
    exit(failures == 0 ? 0 : kFailedStatus);   // only if exit_task came back
}

}
