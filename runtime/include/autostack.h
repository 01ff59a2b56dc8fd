/*
 * Automatic stack growth: a software-exception handler that maps the gap
 * between the stack's bottom and a not-present page fault below it, up to
 * 16 MiB, and resumes the faulting instruction.
 */
#ifndef AUTOSTACK_H
#define AUTOSTACK_H

#include <d7e/ureg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUTOSTACK_LIMIT 0x1000000u   /* the largest gap that is mapped */

void install_autostack(void *stack_high, void *stack_low);
__attribute__((noreturn)) void autostack_handler(void *exceptionStackHigh, ureg_t *ureg);

#ifdef __cplusplus
}
#endif

#endif
