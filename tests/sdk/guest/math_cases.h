/*
 * The libm table: each function with its number of arguments and the
 * error it may have, in units in the last place, against a correctly
 * rounded result (musl's documented goal for these functions is under one
 * ulp; the host's libm is held to the same, so the two may differ by the
 * sum; lgamma loses a few more bits near its zeros at negative arguments),
 * and the arguments every function is called with. Included by the
 * guest program that prints the results and by the host test that checks
 * them against the host's libm.
 */
#ifndef MATH_CASES_H
#define MATH_CASES_H

#define MATH_FUNCTIONS(X) \
    X(sin, 1, 2) X(cos, 1, 2) X(tan, 1, 2) X(asin, 1, 2) X(acos, 1, 2) X(atan, 1, 2) \
    X(sinh, 1, 2) X(cosh, 1, 2) X(tanh, 1, 2) X(asinh, 1, 2) X(acosh, 1, 2) X(atanh, 1, 2) \
    X(exp, 1, 2) X(exp2, 1, 2) X(expm1, 1, 2) X(log, 1, 2) X(log2, 1, 2) X(log10, 1, 2) \
    X(log1p, 1, 2) X(cbrt, 1, 2) X(erf, 1, 2) X(erfc, 1, 4) X(lgamma, 1, 8) X(tgamma, 1, 8) \
    X(sqrt, 1, 0) X(fabs, 1, 0) X(floor, 1, 0) X(ceil, 1, 0) X(trunc, 1, 0) X(round, 1, 0) \
    X(rint, 1, 0) X(logb, 1, 0) \
    X(pow, 2, 2) X(atan2, 2, 2) X(hypot, 2, 2) X(fmod, 2, 0) X(remainder, 2, 0) \
    X(copysign, 2, 0) X(fmax, 2, 0) X(fmin, 2, 0) X(fdim, 2, 0) X(nextafter, 2, 0)

/* Ordinary and special arguments, as bit patterns: zeros, ones, small and
   large values, subnormals, the largest finite number, infinities, NaN,
   and the huge arguments where sin and cos must reduce exactly. */
static const unsigned long long math_arguments[] = {
    0x0000000000000000ULL, /* +0 */
    0x8000000000000000ULL, /* -0 */
    0x3ff0000000000000ULL, /* 1 */
    0xbff0000000000000ULL, /* -1 */
    0x3fe0000000000000ULL, /* 0.5 */
    0x3fe6666666666666ULL, /* 0.7 */
    0x4000000000000000ULL, /* 2 */
    0xc004000000000000ULL, /* -2.5 */
    0x400921fb54442d18ULL, /* pi */
    0x3ff921fb54442d18ULL, /* pi/2 */
    0x4024000000000000ULL, /* 10 */
    0x4059000000000000ULL, /* 100 */
    0x40862e42fefa39efULL, /* log(DBL_MAX), about 709.78 */
    0x3ddb7cdfd9d7bdbbULL, /* 1e-10 */
    0x01a56e1fc2f8f359ULL, /* 1e-300 */
    0x0008000000000000ULL, /* a subnormal */
    0x0000000000000001ULL, /* the smallest subnormal */
    0x0010000000000000ULL, /* the smallest normal */
    0x7fefffffffffffffULL, /* the largest finite */
    0x4415af1d78b58c40ULL, /* 1e20 */
    0x7e37e43c8800759cULL, /* 1e300 */
    0xc3e0000000000000ULL, /* -2^63 */
    0x7ff0000000000000ULL, /* +infinity */
    0xfff0000000000000ULL, /* -infinity */
    0x7ff8000000000000ULL, /* NaN */
};

/* Second arguments of the two-argument functions. */
static const unsigned long long math_second_arguments[] = {
    0x0000000000000000ULL, /* +0 */
    0x8000000000000000ULL, /* -0 */
    0x3ff0000000000000ULL, /* 1 */
    0x3fe0000000000000ULL, /* 0.5 */
    0xc008000000000000ULL, /* -3 */
    0x4024000000000000ULL, /* 10 */
    0x0000000000000001ULL, /* the smallest subnormal */
    0x7ff0000000000000ULL, /* +infinity */
    0xfff0000000000000ULL, /* -infinity */
    0x7ff8000000000000ULL, /* NaN */
};

#define MATH_COUNT(list) (sizeof(list) / sizeof((list)[0]))

#endif
