/*
 * The C library's formatting core: formats as the C standard's printf
 * does and hands the text to write, in pieces, in order. Returns the
 * number of characters produced, or -1 (errno EOVERFLOW) past INT_MAX.
 */
#ifndef D7E_FORMAT_H
#define D7E_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*d7e_format_write)(void *state, const char *bytes, size_t n);
int d7e_format(d7e_format_write write, void *state, const char *fmt, va_list ap);

#ifdef __cplusplus
}
#endif

#endif
