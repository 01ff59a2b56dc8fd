/*
 * keeps_registers(fn, a0, a1, a2): calls fn(a0, a1, a2) with known values
 * in the registers a caller keeps live across a call (%ebx, %esi, %edi,
 * %ebp) and returns a bit mask of those that came back changed: 1 %ebx,
 * 2 %esi, 4 %edi, 8 %ebp. Saves and restores all four for its own caller.
 */
    .text
    .globl keeps_registers
    .type keeps_registers, @function
keeps_registers:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    pushl 32(%esp)
    pushl 32(%esp)
    pushl 32(%esp)
    movl $0x0b0b0b0b, %ebx
    movl $0x51515151, %esi
    movl $0xd1d1d1d1, %edi
    movl $0xbebebebe, %ebp
    call *%eax
    addl $12, %esp
    xorl %eax, %eax
    cmpl $0x0b0b0b0b, %ebx
    je 1f
    orl $1, %eax
1:  cmpl $0x51515151, %esi
    je 2f
    orl $2, %eax
2:  cmpl $0xd1d1d1d1, %edi
    je 3f
    orl $4, %eax
3:  cmpl $0xbebebebe, %ebp
    je 4f
    orl $8, %eax
4:  popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size keeps_registers, . - keeps_registers

    .section .note.GNU-stack, "", @progbits
