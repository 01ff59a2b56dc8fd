/* Board support for picolibc's test programs: the two functions they use
   that the SDK's C library does not have. */
#include <stdlib.h>
#include <string.h>

long random(void) { return rand(); }
void bzero(void *buf, size_t n) { memset(buf, 0, n); }
