/*
 * Non-local jumps. A jmp_buf keeps the registers a call must preserve
 * (ebx, esi, edi, ebp), the stack pointer and the place to come back to.
 */
#ifndef SETJMP_H
#define SETJMP_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int jmp_buf[6];

int setjmp(jmp_buf env) __attribute__((returns_twice));
/* Returns to where setjmp saved env, as its result value (1 if 0). */
__attribute__((noreturn)) void longjmp(jmp_buf env, int value);

#ifdef __cplusplus
}
#endif

#endif
