/* Program exit, panic and number parsing. */
#ifndef STDLIB_H
#define STDLIB_H

/* NULL, from the compiler's own header: the null pointer constant of C or
   of C++, whichever is compiling. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((noreturn)) void exit(int status);
__attribute__((noreturn)) void panic(const char *fmt, ...);
int atoi(const char *s);
int strtol(const char *s, char **end, int base);

#ifdef __cplusplus
}
#endif

#endif
