/* The simulation host's magic-instruction hooks. */
#ifndef SIMHOOKS_H
#define SIMHOOKS_H

#include <d7e/host_commands.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gives C and C++ callers one set of unmangled names: a raw command call with two unsigned
   operands and named calls beside it. */
int sim_call(unsigned command, unsigned first, unsigned second);
void sim_log(const char *text);
void sim_test_end(const char *label, int passed);
void sim_mark_failure(void);
void sim_offer_line(char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
