/*
 * The read-only data of guardcheck, in this order: a page-sized array,
 * the string "constant", a second page-sized array. They go into
 * .alone_rodata, which the linker script starts and ends on page
 * boundaries, so the page that holds "constant" holds read-only data of
 * this file alone: no code, no writable data, nothing of anyone else's.
 */
    .section .alone_rodata, "a", @progbits
    .globl guard_rodata_front, guard_constant, guard_rodata_back

    .type guard_rodata_front, @object
guard_rodata_front:
    .ascii "push rodata onto its own page"
    .fill 4096 - (. - guard_rodata_front), 1, 0
    .size guard_rodata_front, 4096

    .type guard_constant, @object
guard_constant:
    .asciz "constant"
    .size guard_constant, . - guard_constant

    .type guard_rodata_back, @object
guard_rodata_back:
    .ascii "push other things off of rodata page"
    .fill 4096 - (. - guard_rodata_back), 1, 0
    .size guard_rodata_back, 4096

    .section .note.GNU-stack, "", @progbits
