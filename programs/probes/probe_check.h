/*
 * What every probe shares: a check that notes a broken promise on the host
 * log (one line, the probe's label first) and counts it, and the verdict
 * that ends the probe. A probe that found nothing wrong ends with status
 * 0 and a SUCCESS verdict, otherwise with status 1 and a FAIL verdict;
 * either way the whole task ends, every thread of it.
 */
#ifndef PROBE_CHECK_H
#define PROBE_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* The start line; until probe_finish the task's recorded status is 1, so
   a probe whose threads all end without a verdict still fails. */
void probe_begin(void);
/* When ok is false: the note (a printf format) goes to the log. Returns ok. */
int probe_expect(int ok, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* The number of failed checks so far. */
int probe_failures(void);
/* The verdict and the exit. */
__attribute__((noreturn)) void probe_finish(void);

#ifdef __cplusplus
}
#endif

#endif
