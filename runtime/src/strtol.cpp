// Number parsing: strtol and atoi. Overflow wraps in 32 bits and is not
// reported; a text without digits gives 0.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>

static int digit_value(char c) {
    if (isdigit(c)) return c - '0';
    if (islower(c)) return c - 'a' + 10;
    if (isupper(c)) return c - 'A' + 10;
    return INT32_MAX;   // no base accepts it, whatever the caller passed
}

extern "C" int strtol(const char *s, char **end, int base) {
    while (isspace(*s)) s++;
    bool negative = false;
    if (*s == '-') {
        negative = true;
        s++;
    } else if (*s == '+') {
        s++;
    }
    if ((base == 16 || base == 0) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        base = 16;
    }
    if (base == 0) base = *s == '0' ? 8 : 10;

    uint32_t value = 0;
    for (;; s++) {
        int digit = digit_value(*s);
        if (digit >= base) break;
        value = value * (uint32_t)base + (uint32_t)digit;
    }
    if (negative) value = 0 - value;
    if (end != nullptr) *end = (char *)s;
    return (int)value;
}

extern "C" int atoi(const char *s) { return strtol(s, nullptr, 10); }
