/*
 * A program whose costs are known to the instruction: main calls
 * first_caller and second_caller, each calls spin once, and spin runs
 * its loop SPIN_ROUNDS times; then main naps for NAP_TICKS ticks.
 * With an argument, main calls crash instead, which faults in the middle
 * of a block after four instructions of its own.
 *
 *   spin:          3 + 2 * SPIN_ROUNDS + 2 instructions a call
 *   first_caller,
 *   second_caller: 5 instructions of their own
 */
#define SPIN_ROUNDS 1000
#define NAP_TICKS 3

    .text
    .globl main
    .type main, @function
main:
    pushl %ebp
    movl %esp, %ebp
    cmpl $1, 8(%ebp)
    jne 1f
    call first_caller
    call second_caller
    pushl $NAP_TICKS
    call nap
    addl $4, %esp
    xorl %eax, %eax
    popl %ebp
    ret
1:  call crash
    .size main, . - main

    .type first_caller, @function
first_caller:
    pushl %ebp
    movl %esp, %ebp
    call spin
    popl %ebp
    ret
    .size first_caller, . - first_caller

    .type second_caller, @function
second_caller:
    pushl %ebp
    movl %esp, %ebp
    call spin
    popl %ebp
    ret
    .size second_caller, . - second_caller

    .type spin, @function
spin:
    pushl %ebp
    movl %esp, %ebp
    movl $SPIN_ROUNDS, %ecx
1:  decl %ecx
    jnz 1b
    popl %ebp
    ret
    .size spin, . - spin

    .type crash, @function
crash:
    pushl %ebp
    movl %esp, %ebp
    nop
    nop
    movl 0, %eax            /* a page fault: nothing is mapped at 0 */
    nop
    nop
    popl %ebp
    ret
    .size crash, . - crash

    /* nap(ticks): the sleep call, made from a function of its own. */
    .type nap, @function
nap:
    pushl %ebp
    movl %esp, %ebp
    pushl 8(%ebp)
    call sleep
    addl $4, %esp
    popl %ebp
    ret
    .size nap, . - nap

    .section .note.GNU-stack, "", @progbits
