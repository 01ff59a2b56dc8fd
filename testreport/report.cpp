// The test report library. It holds no state: every line is built in a
// buffer on the calling thread's stack and handed to the host log whole.
#include <report.h>
#include <simhooks.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

const char marker_prefix[] = "(^_^)_";
// In the order of COMPLETE, ABORT and FOREVER in report.h. The kind is used directly as the index,
// so a new kind needs its suffix at the same position.
const char *const start_suffixes[] = {
    " START__TYPE_COMPLETE",
    " START__TYPE_ABORT",
    " START__TYPE_FOREVER",
};
const char *const outcome_suffixes[] = {
    " END__SUCCESS",
    " END__FAIL",
};
// Takes the code before the line number, so the arguments in report_on_error must keep that order.
const char error_format[] = "%s%sErr %d on line %d: `%s'";

}  // namespace

extern "C" {

int report_format_begin(char *buf, int size, int kind) {
    return snprintf(buf, size, "%s%s%s", marker_prefix, report_label, start_suffixes[kind]);
}

int report_format_finish(char *buf, int size, int outcome) {
    return snprintf(buf, size, "%s%s%s", marker_prefix, report_label, outcome_suffixes[outcome]);
}

int report_format_note(char *buf, int size, const char *text) {
    return snprintf(buf, size, "%s%s%s", marker_prefix, report_label, text);
}

int report_format_value(char *buf, int size, const char *text, int value) {
    return snprintf(buf, size, "%s%s%s%d", marker_prefix, report_label, text, value);
}

void report_begin(int kind) {
    char line[REPORT_LINE_SIZE];
    report_format_begin(line, sizeof line, kind);
    sim_log(line);
}

void report_finish(int outcome) {
    char line[REPORT_LINE_SIZE];
    report_format_finish(line, sizeof line, outcome);
    sim_log(line);
    // The log line goes out before the verdict. The host gets 1 for SUCCESS and 0 for any other
    // outcome.
    sim_test_end(report_label, outcome == SUCCESS ? 1 : 0);
}

void report_note(const char *text) {
    char line[REPORT_LINE_SIZE];
    report_format_note(line, sizeof line, text);
    sim_log(line);
}

void report_notef(const char *fmt, ...) {
    char message[REPORT_LINE_SIZE];
    va_list args;
    va_start(args, fmt);
    // The text can be cut twice: here to 255 characters, then again in report_note, where the
    // prefix and label share the line. With the 11-character label "guardcheck:" and the
    // 6-character prefix, 238 characters of the message remain.
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    report_note(message);
}

void report_value(const char *text, int value) {
    char line[REPORT_LINE_SIZE];
    report_format_value(line, sizeof line, text, value);
    sim_log(line);
}

// Ends the report but returns to the caller, unlike report_check, which exits.
void report_value_fail(const char *text, int value) {
    report_value(text, value);
    report_finish(FAIL);
}

void report_on_error(const char *expression, int line_number, int code) {
    // Only negative codes are errors; zero and positive results pass without a line.
    if (code >= 0) return;
    char line[REPORT_LINE_SIZE];
    snprintf(line, sizeof line, error_format, marker_prefix, report_label, code,
             line_number, expression);
    sim_log(line);
}

void report_check(const char *expression, int line_number, int code) {
    report_on_error(expression, line_number, code);
    if (code >= 0) return;
    // The verdict must be out before exit, which does not return.
    report_finish(FAIL);
    exit(code);
}

}
