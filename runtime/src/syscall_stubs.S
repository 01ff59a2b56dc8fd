/*
 * One trap stub per kernel operation, generated from the operation table.
 *
 * NONE:   the trap and a return; no register is touched.
 * REG:    keeps %esi, loads the one stack argument into it, traps.
 * PACKET: keeps %esi, points it at the first stack argument, traps.
 *
 * %ebx, %edi and %ebp are kept by the kernel; the result is in %eax.
 */
#define STUB_BEGIN(name) .globl name; .type name, @function; name:
#define STUB_END(name) .size name, . - name

#define STUB_NONE(vector, name) \
    STUB_BEGIN(name) int $vector; ret; STUB_END(name)

#define STUB_REG(vector, name) \
    STUB_BEGIN(name) pushl %esi; movl 8(%esp), %esi; int $vector; popl %esi; ret; STUB_END(name)

#define STUB_PACKET(vector, name) \
    STUB_BEGIN(name) pushl %esi; leal 8(%esp), %esi; int $vector; popl %esi; ret; STUB_END(name)

#define D7E_SYSCALL(vector, name, shape, kinds) STUB_##shape(vector, name)

    .text
#include <d7e/syscalls.def>

    .section .note.GNU-stack, "", @progbits
