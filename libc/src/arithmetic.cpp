// Integer helpers of stdlib.h and its pseudo-random sequence.
#include <stdlib.h>

extern "C" {

int abs(int value) { return value < 0 ? -value : value; }
long labs(long value) { return value < 0 ? -value : value; }
long long llabs(long long value) { return value < 0 ? -value : value; }

div_t div(int numerator, int denominator) {
    return div_t{numerator / denominator, numerator % denominator};
}
ldiv_t ldiv(long numerator, long denominator) {
    return ldiv_t{numerator / denominator, numerator % denominator};
}
lldiv_t lldiv(long long numerator, long long denominator) {
    return lldiv_t{numerator / denominator, numerator % denominator};
}

}

// A linear congruential sequence (the constants of the C standard's
// example), 31 bits of it per call from the high part of a 64-bit state.
static unsigned long long rand_state = 1;

extern "C" void srand(unsigned seed) { rand_state = seed; }

extern "C" int rand(void) {
    rand_state = rand_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (int)(rand_state >> 33);
}
