/*
 * The exception record the kernel places on a thread's exception stack
 * before it calls the thread's software-exception handler, and that swexn
 * takes back to resume a thread. Shared by the machine and target code.
 */
#ifndef D7E_UREG_H
#define D7E_UREG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ureg {
    uint32_t cause;       /* processor exception vector; 14 is a page fault */
    uint32_t cr2;         /* faulting linear address of a page fault */
    uint32_t ds, es, fs, gs;
    uint32_t edi, esi, ebp;
    uint32_t zero;        /* keeps the general registers in push order */
    uint32_t ebx, edx, ecx, eax;
    uint32_t error_code;  /* bit 0 set: protection violation on a present page */
    uint32_t eip, cs, eflags, esp, ss;
} ureg_t;

#ifdef __cplusplus
}
static_assert(sizeof(ureg_t) == 80, "ureg is twenty words");
static_assert(__builtin_offsetof(ureg_t, error_code) == 56, "error code is word 14");
#endif

/* Exception vectors a handler may see in ureg.cause. */
#define D7E_EXC_DIVIDE        0
#define D7E_EXC_DEBUG         1
#define D7E_EXC_BREAKPOINT    3
#define D7E_EXC_OVERFLOW      4
#define D7E_EXC_BOUND         5
#define D7E_EXC_INVALID_OP    6
#define D7E_EXC_PROTECTION   13
#define D7E_EXC_PAGE_FAULT   14
#define D7E_EXC_FPU          16
#define D7E_EXC_ALIGNMENT    17

/* Page-fault error code bits. */
#define D7E_PF_PRESENT  0x1u  /* set: protection violation; clear: not present */
#define D7E_PF_WRITE    0x2u
#define D7E_PF_USER     0x4u
#define D7E_PF_FETCH    0x10u /* the access was an instruction fetch */

#endif
