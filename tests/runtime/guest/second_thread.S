/*
 * start_second_thread(fn, stack_top): creates a second thread with the
 * spawn_thread trap and starts it in fn on a stack of its own. The new
 * thread resumes with the creator's registers, its stack pointer
 * included, so it touches nothing on that stack: it takes fn and the new
 * stack from %ebx and %edi, which the kernel keeps, and switches at once.
 * The creator gets the new thread's id (or a negative value) in %eax and
 * its %ebx and %edi back.
 */
#include <d7e/syscall_vectors.h>

    .text
    .globl start_second_thread
    .type start_second_thread, @function
start_second_thread:
    pushl %ebx
    pushl %edi
    movl 12(%esp), %ebx
    movl 16(%esp), %edi
    int $D7E_SYS_spawn_thread
    testl %eax, %eax
    jnz 1f
    movl %edi, %esp
    call *%ebx
    ud2                     /* fn never returns */
1:  popl %edi
    popl %ebx
    ret
    .size start_second_thread, . - start_second_thread

    .section .note.GNU-stack, "", @progbits
