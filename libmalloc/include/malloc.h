/*
 * The heap allocator: payloads 16-byte aligned, from an arena of pages
 * granted by the kernel. Not for concurrent use by several threads.
 */
#ifndef MALLOC_H
#define MALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *malloc(size_t size);
void free(void *payload);
void *realloc(void *payload, size_t size);
void *calloc(size_t count, size_t size);

/* Checks the prologue and the first block; stops the program if either is
   damaged, returns 1 otherwise. line only names the caller. */
int mm_checkheap(int line);

#ifdef __cplusplus
}
#endif

#endif
