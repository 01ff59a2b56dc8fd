/* Prints every result of the libm table (math_cases.h) as
   "function x-bits [y-bits] result-bits", one line each. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "math_cases.h"

/* Copying the bytes keeps the exact bit pattern, where a cast would convert the number:
   0x3ff0000000000000 becomes 1.0. */
static double from_bits(unsigned long long bits) {
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

static unsigned long long to_bits(double value) {
    unsigned long long bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

static void one(const char *name, double (*f)(double)) {
    for (unsigned i = 0; i < MATH_COUNT(math_arguments); i++)
        printf("%s %016llx %016llx\n", name, math_arguments[i],
               to_bits(f(from_bits(math_arguments[i]))));
}

/* The second argument varies fastest, and the host test expects one line for every pair. */
static void two(const char *name, double (*f)(double, double)) {
    for (unsigned i = 0; i < MATH_COUNT(math_arguments); i++)
        for (unsigned j = 0; j < MATH_COUNT(math_second_arguments); j++)
            printf("%s %016llx %016llx %016llx\n", name, math_arguments[i],
                   math_second_arguments[j],
                   to_bits(f(from_bits(math_arguments[i]), from_bits(math_second_arguments[j]))));
}

/* The semicolon is part of the macro because the entries of MATH_FUNCTIONS expand with no
   separator between them. */
#define ONE(name) one(#name, name);
#define TWO(name) two(#name, name);
/* Pasting the arity picks the caller, so 2 gives CALL_2; ulps is dropped, as the bound is applied
   on the host. */
#define CALL(name, arity, ulps) CALL_##arity(name)
#define CALL_1(name) ONE(name)
#define CALL_2(name) TWO(name)

int main(void) {
    MATH_FUNCTIONS(CALL)
    return 0;
}
