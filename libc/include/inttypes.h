/*
 * Format macros for the exact-width types, in the forms the console's
 * printf knows ("ll" for 64 bits), and the intmax_t helpers. There is no
 * scanf, so no SCN macros.
 */
#ifndef INTTYPES_H
#define INTTYPES_H

#include <stdint.h>
#include <stdlib.h>

#define PRId8 "d"
#define PRId16 "d"
#define PRId32 "d"
#define PRId64 "lld"
#define PRIi8 "d"
#define PRIi16 "d"
#define PRIi32 "d"
#define PRIi64 "lld"
#define PRIu8 "u"
#define PRIu16 "u"
#define PRIu32 "u"
#define PRIu64 "llu"
#define PRIo8 "o"
#define PRIo16 "o"
#define PRIo32 "o"
#define PRIo64 "llo"
#define PRIx8 "x"
#define PRIx16 "x"
#define PRIx32 "x"
#define PRIx64 "llx"
#define PRIX8 "X"
#define PRIX16 "X"
#define PRIX32 "X"
#define PRIX64 "llX"
#define PRIdMAX PRId64
#define PRIiMAX PRIi64
#define PRIuMAX PRIu64
#define PRIxMAX PRIx64
#define PRIXMAX PRIX64
#define PRIdPTR PRId32
#define PRIiPTR PRIi32
#define PRIuPTR PRIu32
#define PRIxPTR PRIx32
#define PRIXPTR PRIX32

typedef struct {
    intmax_t quot;
    intmax_t rem;
} imaxdiv_t;

static inline intmax_t imaxabs(intmax_t value) { return value < 0 ? -value : value; }
static inline imaxdiv_t imaxdiv(intmax_t numerator, intmax_t denominator) {
    imaxdiv_t result = {numerator / denominator, numerator % denominator};
    return result;
}
static inline intmax_t strtoimax(const char *s, char **end, int base) {
    return strtoll(s, end, base);
}
static inline uintmax_t strtoumax(const char *s, char **end, int base) {
    return strtoull(s, end, base);
}

#endif
