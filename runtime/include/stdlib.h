/* Program exit, panic and number parsing. */
#ifndef STDLIB_H
#define STDLIB_H

#ifdef __cplusplus
extern "C" {
#endif

#ifndef NULL
#define NULL ((void *)0)
#endif

__attribute__((noreturn)) void exit(int status);
__attribute__((noreturn)) void panic(const char *fmt, ...);
int atoi(const char *s);
int strtol(const char *s, char **end, int base);

#ifdef __cplusplus
}
#endif

#endif
