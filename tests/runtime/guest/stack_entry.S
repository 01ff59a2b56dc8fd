/*
 * Entry points of the stack-growth fixtures. Both keep every register the
 * real entry needs and touch only %eax before jumping to program_entry
 * with the kernel's frame: ret slot, argc, argv, stack_high, stack_low.
 *
 * capture_entry records the initial stack bounds for the checks.
 * unaligned_entry first moves stack_low off its page boundary.
 */
    .text
    .globl capture_entry
    .type capture_entry, @function
capture_entry:
    movl 12(%esp), %eax
    movl %eax, initial_stack_high
    movl 16(%esp), %eax
    movl %eax, initial_stack_low
    jmp program_entry
    .size capture_entry, . - capture_entry

    .globl unaligned_entry
    .type unaligned_entry, @function
unaligned_entry:
    addl $8, 16(%esp)
    jmp capture_entry
    .size unaligned_entry, . - unaligned_entry

    .section .note.GNU-stack, "", @progbits
