// Number parsing: the strto* family and ato*. A value out of range gives
// the nearest limit and ERANGE; a text without digits gives 0 and leaves
// *end at the start of the text; a base outside 0 and 2..36 is EINVAL.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

namespace {

struct Parsed {
    unsigned long long magnitude;   // ULLONG_MAX when it did not fit
    bool negative;
    bool overflow;
};

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 36;   // no base accepts it
}

Parsed parse(const char *s, char **end, int base) {
    Parsed p = {0, false, false};
    const char *start = s;
    if (end != nullptr) *end = (char *)start;
    if (base < 0 || base == 1 || base > 36) {
        errno = EINVAL;
        return p;
    }
    while (isspace(*s)) s++;
    if (*s == '-' || *s == '+') p.negative = *s++ == '-';
    // "0x" counts as a prefix only when a hexadecimal digit follows it.
    if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
        digit_value(s[2]) < 16) {
        s += 2;
        base = 16;
    }
    if (base == 0) base = *s == '0' ? 8 : 10;
    const char *digits = s;
    for (int digit; (digit = digit_value(*s)) < base; s++) {
        if (p.magnitude > (ULLONG_MAX - (unsigned)digit) / (unsigned)base) p.overflow = true;
        if (!p.overflow) p.magnitude = p.magnitude * (unsigned)base + (unsigned)digit;
    }
    if (s == digits) return Parsed{0, false, false};
    if (p.overflow) p.magnitude = ULLONG_MAX;
    if (end != nullptr) *end = (char *)s;
    return p;
}

// The value as a signed number between -(max + 1) and max.
long long to_signed(Parsed p, long long max) {
    unsigned long long limit = (unsigned long long)max + (p.negative ? 1 : 0);
    if (p.overflow || p.magnitude > limit) {
        errno = ERANGE;
        return p.negative ? -max - 1 : max;
    }
    return p.negative ? (long long)(0 - p.magnitude) : (long long)p.magnitude;
}

// The value as an unsigned number up to max; a minus sign negates it
// there, as the C library does.
unsigned long long to_unsigned(Parsed p, unsigned long long max) {
    if (p.overflow || p.magnitude > max) {
        errno = ERANGE;
        return max;
    }
    return p.negative ? (0 - p.magnitude) & max : p.magnitude;
}

}  // namespace

extern "C" {

long strtol(const char *s, char **end, int base) {
    return (long)to_signed(parse(s, end, base), LONG_MAX);
}

unsigned long strtoul(const char *s, char **end, int base) {
    return (unsigned long)to_unsigned(parse(s, end, base), ULONG_MAX);
}

long long strtoll(const char *s, char **end, int base) {
    return to_signed(parse(s, end, base), LLONG_MAX);
}

unsigned long long strtoull(const char *s, char **end, int base) {
    return to_unsigned(parse(s, end, base), ULLONG_MAX);
}

int atoi(const char *s) { return (int)strtol(s, nullptr, 10); }
long atol(const char *s) { return strtol(s, nullptr, 10); }
long long atoll(const char *s) { return strtoll(s, nullptr, 10); }

}
