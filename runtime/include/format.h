/*
 * The formatting engine behind printf, the sprintf family and log_printf.
 * It walks a format and an argument list and hands every character it
 * produces to a sink, one call per character.
 */
#ifndef FORMAT_H
#define FORMAT_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A sink receives each output character as the sign-extended byte. */
typedef void (*format_sink)(void *state, int ch);

/*
 * radix is used only by the r, R, n and N conversions; a radix outside
 * 4..16 prints those in decimal.
 */
void format_to_sink(const char *fmt, va_list args, int radix,
                    format_sink sink, void *state);

/* State of the string sinks: limit -1 means no limit. */
typedef struct string_sink {
    char *next;
    int count;
    int limit;
} string_sink;

void string_sink_put(void *state, int ch);

#ifdef __cplusplus
}
#endif

#endif
