/* Board support for picolibc's test programs (see picolibc_board.h). */
#include "picolibc_board.h"

#include <stdlib.h>
#include <string.h>

long random(void) { return rand(); }
void bzero(void *buf, size_t n) { memset(buf, 0, n); }
