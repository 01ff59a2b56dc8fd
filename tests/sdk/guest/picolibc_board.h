/* Board support for picolibc's test programs: the two functions they use
   that the SDK's C library does not have, declared for every one of their
   sources (forced in with -include), since a C compiler may refuse a call
   to an undeclared function. Defined in picolibc_board.c. */
#pragma once

#include <stddef.h>

long random(void);
void bzero(void *buf, size_t n);
