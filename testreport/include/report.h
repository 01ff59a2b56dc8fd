/*
 * The test report library: marker lines in the simulation host's log, each
 * "(^_^)_" + label + text, at most 255 characters, and the verdict handed to
 * the host a second time through its test-end hook.
 *
 * Every test program defines the label, e.g.
 *     const char *report_label = "guardcheck:";
 */
#ifndef REPORT_H
#define REPORT_H

#ifdef __cplusplus
extern "C" {
#endif

extern const char *report_label;

/* Start kinds, indices into the table of start suffixes (0-2 only). */
enum { COMPLETE = 0, ABORT = 1, FOREVER = 2 };

/* Outcomes, indices into the table of end suffixes (0-1 only). */
enum { SUCCESS = 0, FAIL = 1 };

#define REPORT_LINE_SIZE 256

void report_begin(int kind);
void report_finish(int outcome);
void report_note(const char *text);
void report_notef(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void report_value(const char *text, int value);
void report_value_fail(const char *text, int value);
void report_on_error(const char *expression, int line, int code);
void report_check(const char *expression, int line, int code);

/* Build a line into buf (size bytes) without writing it; snprintf's result. */
int report_format_begin(char *buf, int size, int kind);
int report_format_finish(char *buf, int size, int outcome);
int report_format_note(char *buf, int size, const char *text);
int report_format_value(char *buf, int size, const char *text, int value);

#ifdef __cplusplus
}
#endif

#endif
