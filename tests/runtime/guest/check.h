// A tiny harness for guest checks: one host-log line per case, "ok NAME"
// or "FAIL NAME: got X want Y", and at the end "checked N" with the number
// of cases that ran, so the host side can tell a finished run from one
// that stopped half-way. main returns the number of failures.
#pragma once

#include <stdio.h>
#include <string.h>

namespace check {

inline int cases;
inline int failures;

inline void result(const char *name, bool ok) {
    cases++;
    if (ok) log_printf("ok %s", name);
    else failures++;
}

inline void int_equal(const char *name, long long got, long long want) {
    if (got != want) log_printf("FAIL %s: got %lld want %lld", name, got, want);
    result(name, got == want);
}

inline void text_equal(const char *name, const char *got, const char *want) {
    bool same = strcmp(got, want) == 0;
    if (!same) log_printf("FAIL %s: got \"%s\" want \"%s\"", name, got, want);
    result(name, same);
}

inline void truth(const char *name, bool ok, const char *what) {
    if (!ok) log_printf("FAIL %s: %s", name, what);
    result(name, ok);
}

inline int finish() {
    log_printf("checked %d", cases);
    return failures;
}

}  // namespace check
