/*
 * Program exit, number parsing, sorting and searching, integer
 * arithmetic, the heap (the system's allocator) and a pseudo-random
 * sequence. exit runs the atexit functions and the destructors of global
 * objects; abort and _Exit run none.
 */
#ifndef STDLIB_H
#define STDLIB_H

#include <d7e_libc.h>
#include <stddef.h>

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 0x7fffffff
#define MB_CUR_MAX 1

D7E_BEGIN_C

typedef struct { int quot; int rem; } div_t;
typedef struct { long quot; long rem; } ldiv_t;
typedef struct { long long quot; long long rem; } lldiv_t;

__attribute__((noreturn)) void exit(int status) D7E_NOTHROW;
__attribute__((noreturn)) void _Exit(int status) D7E_NOTHROW;
/* Ends the task with status -6 after saying so on the console. */
__attribute__((noreturn)) void abort(void) D7E_NOTHROW;
int atexit(void (*function)(void)) D7E_NOTHROW;
/* Says what went wrong on the console and in the log; status -4. */
__attribute__((noreturn)) void panic(const char *fmt, ...);

/* Parsing: a value out of range gives the nearest limit and ERANGE. */
int atoi(const char *s);
long atol(const char *s);
long long atoll(const char *s);
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);
long long strtoll(const char *s, char **end, int base);
unsigned long long strtoull(const char *s, char **end, int base);
/* Decimal and hexadecimal floating point, "inf" and "nan", correctly
   rounded (musl's). */
double strtod(const char *s, char **end);
float strtof(const char *s, char **end);
long double strtold(const char *s, char **end);
double atof(const char *s);

int abs(int value);
long labs(long value);
long long llabs(long long value);
div_t div(int numerator, int denominator);
ldiv_t ldiv(long numerator, long denominator);
lldiv_t lldiv(long long numerator, long long denominator);

void qsort(void *base, size_t count, size_t size,
           int (*compare)(const void *, const void *));
void *bsearch(const void *key, const void *base, size_t count, size_t size,
              int (*compare)(const void *, const void *));

void *malloc(size_t size);
void *calloc(size_t count, size_t size);
void *realloc(void *payload, size_t size);
void free(void *payload);

/* The same sequence in every run unless srand picks another. */
int rand(void);
void srand(unsigned seed);

D7E_END_C

#endif
