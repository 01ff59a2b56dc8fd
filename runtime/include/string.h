/* String and memory helpers. */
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

#ifdef __cplusplus
}
#endif

#endif
