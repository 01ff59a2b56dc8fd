// The report library's lines and hooks, one scenario per mode; the host
// test compares the host log and the verdicts with what each must give.
#include <report.h>
#include <simhooks.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Runs one scenario, chosen by the first argument, against the report library or the simulator
// hooks, and returns 99 for an unknown or absent mode. Log lines placed after some calls show
// whether control came back from them. The label is defined outside the unnamed namespace, which
// gives it external linkage.
const char *report_label = "rtreport:";

namespace {

char long_text[301];

// Fills the shared static buffer, so a later call overwrites the earlier text. n may be at most
// 300, which leaves room for the terminator.
const char *letters(int n) {
    for (int i = 0; i < n; i++) long_text[i] = (char)('a' + i % 26);
    long_text[n] = 0;
    return long_text;
}

// The formatting functions build the same lines without writing them.
void format_lines() {
    char buf[256];
    int n = report_format_begin(buf, sizeof buf, ABORT);
    log_printf("format_begin %d %s", n, buf);
    n = report_format_finish(buf, sizeof buf, SUCCESS);
    log_printf("format_finish %d %s", n, buf);
    // Passes 12 as the size although buf has 256 bytes, to exercise the limit.
    n = report_format_note(buf, 12, "cut here");
    log_printf("format_note %d %s", n, buf);
    n = report_format_value(buf, sizeof buf, "v=", 2147483647);
    log_printf("format_value %d %s", n, buf);
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "lines") == 0) {
        report_begin(COMPLETE);
        report_begin(ABORT);
        report_begin(FOREVER);
        report_note("plain note");
        report_notef("formatted %d/%s", 7, "x");
        report_value("value ", -12);
        // The three report_on_error calls cover a zero, a positive and a negative result.
        report_on_error("zero()", 10, 0);
        report_on_error("positive()", 11, 5);
        report_check("checked()", 12, 0);
        report_check("checked_positive()", 13, 1);
        report_on_error("failing()", 14, -2);
        report_note(letters(300));
        report_notef("%s", letters(300));
        format_lines();
        report_finish(SUCCESS);
        return 0;
    }
    if (strcmp(mode, "fail") == 0) {
        report_finish(FAIL);
        return 0;
    }
    if (strcmp(mode, "check") == 0) {
        // The negative result is kept out of the "lines" mode, where report_check gets only 0 and
        // 1.
        report_check("grant_frames(p, 4096)", 42, -1);
        log_printf("report_check returned");
        return 0;
    }
    if (strcmp(mode, "valuefail") == 0) {
        report_value_fail("count ", 3);
        log_printf("report_value_fail returned");
        return 5;
    }
    if (strcmp(mode, "offer") == 0) {
        char line[16];
        // Keeps the log line below well defined if the hook stores nothing.
        line[0] = 0;
        sim_offer_line(line, sizeof line);
        log_printf("offered [%s]", line);
        return 0;
    }
    if (strcmp(mode, "mark") == 0) {
        sim_mark_failure();
        return 0;
    }
    if (strcmp(mode, "log") == 0) {
        log_printf("%s", letters(300));
        log_printf("ends in a newline\n");
        log_printf("%d-%s", 12, "x");
        return 0;
    }
    return 99;
}
