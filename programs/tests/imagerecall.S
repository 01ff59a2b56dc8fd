/*
 * The code of imagerecall that depends on where it lies. The first probe
 * goes into ordinary code, right after main's object; the chain of 45
 * routines and the second probe go into .far_end_text, which the linker
 * script puts after all other code, so the second probe is the last
 * routine of the program. Each chain routine only calls the one before it;
 * the innermost calls report_finish(FAIL).
 *
 * None of these keeps anything in registers across its calls.
 */
#define FAIL 1

    .section .rodata
.Lfirst_note:
    .asciz "first called worked"
.Lsecond_note:
    .asciz "second call worked"

    .text
    .globl recall_first_probe
    .type recall_first_probe, @function
recall_first_probe:
    pushl $.Lfirst_note
    call report_note
    addl $4, %esp
    ret
    .size recall_first_probe, . - recall_first_probe

    .section .far_end_text, "ax", @progbits

    .globl recall_chain_1
    .type recall_chain_1, @function
recall_chain_1:
    pushl $FAIL
    call report_finish
    addl $4, %esp
    ret
    .size recall_chain_1, . - recall_chain_1

/* recall_chain_N calls recall_chain_(N-1), for N = from .. to. */
    .altmacro
    .macro chain_link n, previous
    .globl recall_chain_\n
    .type recall_chain_\n, @function
recall_chain_\n:
    call recall_chain_\previous
    ret
    .size recall_chain_\n, . - recall_chain_\n
    .endm

    .macro chain_links from, to
    chain_link \from, %(\from - 1)
    .if \from < \to
    chain_links %(\from + 1), \to
    .endif
    .endm

    chain_links 2, 45
    .noaltmacro

    .globl recall_chain_outer
    .set recall_chain_outer, recall_chain_45

    .globl recall_second_probe
    .type recall_second_probe, @function
recall_second_probe:
    pushl $.Lsecond_note
    call report_note
    addl $4, %esp
    ret
    .size recall_second_probe, . - recall_second_probe

    .section .note.GNU-stack, "", @progbits
