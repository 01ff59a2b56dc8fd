/*
 * twinshare: a thread made by spawn_thread must start on its creator's
 * stack pointer and share all of its memory. The creator stores 370 into a
 * word of its own frame, 4 bytes above the stack pointer it had at the
 * trap; the new thread waits for it there and answers through twin_flag,
 * which the creator waits for. Both waits read memory afresh on every turn.
 *
 * main is written here rather than in C++ because the stack word must stay
 * at the same offset from %esp on both sides, and the new thread may touch
 * nothing on the stack but that word: it traps into the kernel directly
 * instead of calling a stub, whose call would push onto the shared stack.
 * The creator pushes nothing between the trap and the answer.
 *
 * Built with TWIN_SPAWN_RESULT defined, the trap is replaced by that
 * result, so that the refusal path can be tried on a kernel that never
 * refuses.
 */
#include <d7e/syscall_vectors.h>

#define CREATOR_WORD 370
#define ANSWER       0xBACACABA
#define SPAWN_FAILED_STATUS (-1)

    .section .rodata
.Lformat:       .asciz "%s%s%s"
.Lprefix:       .asciz "(^_^)_"
.Llabel:        .asciz "twinshare:"
.Lstart:        .asciz " START__TYPE_COMPLETE"
.Lsuccess:      .asciz " END__SUCCESS"
.Lfail:         .asciz " END__FAIL"
.Lspawn_format: .asciz "%s%sspawn_thread failed: %d"

    .bss
    .p2align 2
    .globl twin_flag
    .type twin_flag, @object
twin_flag:
    .zero 4
    .size twin_flag, 4

/* log_line(text): the marker line prefix + label + text. Keeps %ebx, %esi,
   %edi, %ebp like any C function. */
    .text
    .type log_line, @function
log_line:
    pushl 4(%esp)
    pushl $.Llabel
    pushl $.Lprefix
    pushl $.Lformat
    call log_printf
    addl $16, %esp
    ret
    .size log_line, . - log_line

/*
 * main: the frame holds two words; the stack word is 4(%esp) at the trap,
 * that is -4(%ebp). After the trap the creator keeps its spawn result in
 * %eax until it has branched; the new thread uses no register but %esp.
 */
    .globl main
    .type main, @function
main:
    pushl %ebp
    movl %esp, %ebp
    subl $8, %esp

    pushl $.Lstart
    call log_line
    addl $4, %esp

    movl $0, twin_flag
    movl $0, 4(%esp)
#ifdef TWIN_SPAWN_RESULT
    movl $TWIN_SPAWN_RESULT, %eax
#else
    int $D7E_SYS_spawn_thread
#endif
    testl %eax, %eax
    jz .Lnew_thread
    js .Lspawn_failed

    /* The creator. */
    movl $CREATOR_WORD, 4(%esp)
.Lawait_answer:
    cmpl $ANSWER, twin_flag
    jne .Lawait_answer

    pushl $.Lsuccess
    call log_line
    addl $4, %esp
    pushl $0
    call set_exit_status
    addl $4, %esp
    call exit_thread
    ud2

    /* The new thread: reads the stack word, writes only twin_flag. */
.Lnew_thread:
    cmpl $CREATOR_WORD, 4(%esp)
    jne .Lnew_thread
    movl $ANSWER, twin_flag
    int $D7E_SYS_exit_thread
    ud2

    /* No thread was made, so there is no answer to wait for. */
.Lspawn_failed:
    pushl %eax
    pushl $.Llabel
    pushl $.Lprefix
    pushl $.Lspawn_format
    call log_printf
    addl $16, %esp
    pushl $.Lfail
    call log_line
    addl $4, %esp
    pushl $SPAWN_FAILED_STATUS
    call exit
    .size main, . - main

    .section .note.GNU-stack, "", @progbits
