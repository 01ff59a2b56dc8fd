// The host hooks as named calls, and log_printf: one formatted line of at
// most 254 characters per hook, with no newline added.
#include <simhooks.h>
#include <stdint.h>
#include <stdio.h>

namespace {
constexpr int log_line_size = 256;
constexpr int log_line_limit = 255;   // vsnprintf size: 254 characters and the zero
}

extern "C" void sim_log(const char *text) { sim_call(D7E_HOST_LOG, (uintptr_t)text, 0); }

extern "C" void sim_test_end(const char *label, int passed) {
    sim_call(D7E_HOST_TEST_END, (uintptr_t)label, (unsigned)passed);
}

extern "C" void sim_mark_failure(void) { sim_call(D7E_HOST_FAIL_MARK, 0, 0); }

extern "C" void sim_offer_line(char *buf, int len) {
    sim_call(D7E_HOST_OFFER_LINE, (uintptr_t)buf, (unsigned)len);
}

extern "C" void vlog_printf(const char *fmt, va_list args) {
    char line[log_line_size];
    vsnprintf(line, log_line_limit, fmt, args);
    sim_log(line);
}

extern "C" void log_printf(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vlog_printf(fmt, args);
    va_end(args);
}
