/*
 * Formatted output: printf to the console, the sprintf family into
 * strings, log_printf into the simulation host's log. One engine serves
 * them all (format.h).
 */
#ifndef STDIO_H
#define STDIO_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintf(const char *fmt, va_list args);
int sprintf(char *buf, const char *fmt, ...);
int snprintf(char *buf, int size, const char *fmt, ...);
int vsprintf(char *buf, const char *fmt, va_list args);
int vsnprintf(char *buf, int size, const char *fmt, va_list args);
void log_printf(const char *fmt, ...);
void vlog_printf(const char *fmt, va_list args);

#ifdef __cplusplus
}
#endif

#endif
