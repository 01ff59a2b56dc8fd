/*
 * sim_call(command, first, second): the simulation host's magic
 * instruction, xchg %ebx,%ebx, with the command in %ebx, the arguments in
 * %ecx and %edx and %eax cleared. Keeps %ebx for the caller (it is
 * callee-saved); %ecx and %edx are scratch. Returns %eax as it then stands.
 */
#include <d7e/host_commands.h>

    .text
    .globl sim_call
    .type sim_call, @function
sim_call:
    pushl %ebx
    movl 8(%esp), %ebx
    movl 12(%esp), %ecx
    movl 16(%esp), %edx
    xorl %eax, %eax
    .byte D7E_MAGIC_BYTE0, D7E_MAGIC_BYTE1        /* xchg %ebx,%ebx */
    popl %ebx
    ret
    .size sim_call, . - sim_call

    .section .note.GNU-stack, "", @progbits
