/*
 * The formatting engine behind printf, the sprintf family and log_printf.
 * It walks a format and an argument list and hands every character it
 * produces to a sink, one call per character.
 *
 * A directive is %[flags][0][width][.precision][l...]conversion:
 *   flags      '#' alternate form, '-' left-adjust, '+' and ' ' sign
 *              ('+' wins over ' ' in any order)
 *   0          pad numbers with zeros (only here, after the other flags);
 *              with '-' the zeros still stand in front
 *   width      digits, or '*' taking an int (negative toggles '-')
 *   precision  '.' then digits or '*'; applies to %s only ('.' alone is none)
 *   l          one 'l' changes nothing; two or more read a 64-bit argument
 *
 * Conversions (upper and lower case of each letter behave the same):
 *   d D        signed decimal
 *   u U        unsigned decimal
 *   o O        unsigned octal, alternate form "0"
 *   x X        unsigned hexadecimal, always lower-case digits, even for %X;
 *              alternate form "0x"
 *   z Z        signed hexadecimal ("-" and the magnitude)
 *   p          "0x" and 8 hexadecimal digits (any width given is replaced)
 *   r R / n N  signed / unsigned in the caller's radix (format_to_sink's
 *              radix; every runtime entry point passes 0, so decimal)
 *   c          the character; flags and width have no effect
 *   s          a string; a null pointer prints as the empty string
 *   b B        two arguments, a value and a descriptor: the descriptor's
 *              first byte is the base, then entries that are a bit number
 *              (1 = lowest) and a name, or a high and a low bit number
 *              (the low one a byte <= 0x20) and a name for a field. Prints
 *              the value, then "<NAME,...>" for each set bit and each field
 *              with its value, e.g. %b of 5 with "\12\1ONE\3THREE" gives
 *              5<ONE,THREE>
 *   t          two words: with 'l' "%08x:%08x"; without, bits 17-27 and
 *              10-16 of the first word as hex "A.B"
 *   %          a percent sign; any other character prints as itself
 *
 * Differences from the C library's printf a programmer may trip over:
 * %X prints lower case; %i, %f, %e and %g are not conversions (the letter
 * prints as itself and no argument is read), nor is %hd (it prints "hd"); 'h', 'j', 'z' and 't'
 * are no length modifiers ('z' and 't' are conversions of their own); the
 * precision is ignored for numbers; %n stores nothing; snprintf returns
 * the number of characters stored, not the length the whole output would
 * have had.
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
 * 2..16 prints those in decimal, and so does a radix of 2 or 3 for a 64-bit
 * argument (too many digits). The same bounds hold for %b's base.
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
