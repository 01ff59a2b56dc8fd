/*
 * String and memory functions as in the C library, and the system's own
 * zero_fill. Comparisons order bytes as unsigned values. strerror's text
 * names the error number.
 */
#ifndef STRING_H
#define STRING_H

#include <d7e_libc.h>
#include <stddef.h>

D7E_BEGIN_C

size_t strlen(const char *s);
size_t strnlen(const char *s, size_t limit);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
int strcoll(const char *a, const char *b);
size_t strxfrm(char *dst, const char *src, size_t n);
char *strcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t n);
char *strcat(char *dst, const char *src);
char *strncat(char *dst, const char *src, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strpbrk(const char *s, const char *accept);
char *strtok(char *s, const char *delimiters);
/* Copies on the heap; a null pointer when it is full. */
char *strdup(const char *s);
char *strndup(const char *s, size_t limit);
char *strerror(int error);

void *memset(void *buf, int value, size_t n);
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
void zero_fill(void *buf, int n);

D7E_END_C

#endif
