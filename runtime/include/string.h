/*
 * String and memory helpers: the system's own (strlen returns an int,
 * strtok, zero_fill) and the usual C ones, which behave as in the C
 * library. Comparisons order bytes as unsigned values and return the
 * difference of the first pair that differs. memcpy is also correct for
 * overlapping ranges; memmove is the same copy under its usual name.
 */
#ifndef STRING_H
#define STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int strlen(const char *s);
int strcmp(const char *a, const char *b);
char *strtok(char *s, const char *delimiters);
void *memset(void *buf, int value, size_t n);
void *memcpy(void *dst, const void *src, size_t n);
void zero_fill(void *buf, int n);

/* Copies src with its terminating zero; dst must have room. */
char *strcpy(char *dst, const char *src);
/* Copies at most n bytes, zero-filling the rest of the n; no terminating
   zero is added when src is n bytes or longer. */
char *strncpy(char *dst, const char *src, size_t n);
/* Appends src to the end of dst; dst must have room. */
char *strcat(char *dst, const char *src);
/* Compares at most n bytes. */
int strncmp(const char *a, const char *b, size_t n);
/* The first / last place of c (as a byte) in s, the terminating zero
   included; a null pointer when it is not there. */
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
void *memmove(void *dst, const void *src, size_t n);
int memcmp(const void *a, const void *b, size_t n);

#ifdef __cplusplus
}
#endif

#endif
