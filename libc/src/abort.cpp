// abort and failed assertions: a line on the console and in the host's
// log, then the task ends with status -6 at once (no atexit functions, no
// destructors).
#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

namespace {

constexpr int aborted_status = -6;
const char abort_text[] = "abort: the program called abort()";
const char assertion_text[] = "%s:%u: %s: assertion `%s' failed";

}  // namespace

extern "C" void abort(void) noexcept {
    log_printf(abort_text);
    printf("%s\n", abort_text);
    exit_task(aborted_status);
    __builtin_trap();
}

extern "C" void __assert_fail(const char *expression, const char *file, unsigned line,
                              const char *function) noexcept {
    log_printf(assertion_text, file, line, function, expression);
    printf(assertion_text, file, line, function, expression);
    printf("\n");
    abort();
}
