/*
 * spawn_observed(record): makes a second thread with the spawn_thread trap
 * and lets the new thread write down what it found, so that the creator
 * can check the call's promises. The record (see probe_threads.cpp):
 *    0  creator_esp   written here: %esp at the trap
 *    4  creator_tid   the caller's id, set by the caller
 *    8  new_result    the new thread's %eax after the trap
 *   12  new_esp       the new thread's %esp after the trap
 *   16  new_tid       the new thread's gettid
 *   20  new_done      1 once the fields above are written
 *
 * The two threads tell each other apart by gettid, not by the trap's
 * result, since a broken kernel may give both the same. The new thread
 * touches nothing on the stack it shares with its creator: it traps
 * directly, keeps the record in %ebx and the result in %edi (both kept
 * across traps) and ends with exit_thread. The creator gets the trap's
 * result in %eax and its %ebx and %edi back.
 */
#include <d7e/syscall_vectors.h>

    .text
    .globl spawn_observed
    .type spawn_observed, @function
spawn_observed:
    pushl %ebx
    pushl %edi
    movl 12(%esp), %ebx
    movl %esp, 0(%ebx)
    int $D7E_SYS_spawn_thread
    movl %eax, %edi
    int $D7E_SYS_gettid
    cmpl 4(%ebx), %eax
    jne 1f
    movl %edi, %eax
    popl %edi
    popl %ebx
    ret
1:  movl %edi, 8(%ebx)
    movl %esp, 12(%ebx)
    movl %eax, 16(%ebx)
    movl $1, 20(%ebx)
    int $D7E_SYS_exit_thread
    ud2
    .size spawn_observed, . - spawn_observed

    .section .note.GNU-stack, "", @progbits
