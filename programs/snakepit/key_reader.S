/*
 * start_key_reader: makes the game's key-reader thread.
 *
 * The new thread resumes on its creator's stack pointer while the creator
 * goes on using that stack, so the new thread must never read or write
 * stack memory. That is why this routine issues the traps itself instead
 * of calling the stubs: a call would push a return address onto the
 * shared stack and the stub's ret would read it back.
 *
 * Creator: stores -1 in last_key, traps into spawn_thread and returns its
 *   result in %eax (the thread id, or a negative value on failure). It
 *   uses %eax only and keeps every other register.
 * New thread: forever, getchar and store the key code in last_key. It uses
 *   %eax and %esi and touches no memory but last_key. A failed getchar
 *   (negative result) is not a key: the thread sleeps a few ticks and asks
 *   again, so a missing keyboard neither fakes a key press nor busies the
 *   processor.
 */
#include <d7e/syscall_vectors.h>

#define RETRY_TICKS 10

    .text
    .globl start_key_reader
    .type start_key_reader, @function
start_key_reader:
    movl $-1, last_key
    int $D7E_SYS_spawn_thread
    testl %eax, %eax
    jz .Lread_key
    ret

.Lread_key:
    int $D7E_SYS_getchar
    testl %eax, %eax
    js .Lno_keyboard
    movl %eax, last_key
    jmp .Lread_key
.Lno_keyboard:
    movl $RETRY_TICKS, %esi
    int $D7E_SYS_sleep
    jmp .Lread_key
    .size start_key_reader, . - start_key_reader

    .section .note.GNU-stack, "", @progbits
