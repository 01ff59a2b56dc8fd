/*
 * Instruction-level pieces of the fuzz program: the way back to the loop
 * for the exception handler (the SDK C library's longjmp), a thread start
 * that moves the new thread to its own stack, a table with one `int $N`
 * for every vector, and a row of instructions that fault.
 */
#include <d7e/syscall_vectors.h>

    .text

/*
 * Where a handler's resume record sends the thread: %eax holds the
 * context whose jump buffer takes it back to the loop.
 */
    .globl fz_recover
    .type fz_recover, @function
fz_recover:
    andl $~15, %esp
    subl $8, %esp
    pushl $2
    pushl %eax
    call longjmp
1:  jmp 1b
    .size fz_recover, . - fz_recover

/*
 * int fz_spawn(void (*fn)(void *), void *stack_top, void *arg)
 * The new thread switches to stack_top, calls fn(arg) and ends with
 * exit_thread; the creator gets the new thread's id or the failure.
 */
    .globl fz_spawn
    .type fz_spawn, @function
fz_spawn:
    pushl %ebx
    pushl %edi
    pushl %esi
    movl 16(%esp), %ebx
    movl 20(%esp), %edi
    movl 24(%esp), %esi
    movl $0x5a5a5a5a, %ecx
    movl $0xc0000000, %edx
    int $D7E_SYS_spawn_thread
    testl %eax, %eax
    jnz 1f
    movl %edi, %esp
    xorl %ebp, %ebp
    pushl %esi
    call *%ebx
    int $D7E_SYS_exit_thread
2:  jmp 2b
1:  popl %esi
    popl %edi
    popl %ebx
    ret
    .size fz_spawn, . - fz_spawn

/*
 * int fz_int(int vector, uint32_t regs[6]): loads eax ebx ecx edx esi edi
 * from regs and runs `int $vector` from the table below.
 */
    .globl fz_int
    .type fz_int, @function
fz_int:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 8(%ebp), %eax
    andl $255, %eax
    leal (%eax,%eax,2), %eax
    addl $fz_int_table, %eax
    pushl %eax
    movl 12(%ebp), %edi
    movl 4(%edi), %ebx
    movl 8(%edi), %ecx
    movl 12(%edi), %edx
    movl 16(%edi), %esi
    movl 0(%edi), %eax
    movl 20(%edi), %edi
    call *(%esp)
    addl $4, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size fz_int, . - fz_int

/* Each entry is `int $N; ret`, three bytes. */
fz_int_table:
    .set vec, 0
    .rept 256
    .byte 0xcd, vec, 0xc3
    .set vec, vec + 1
    .endr

/*
 * void fz_magic(uint32_t ebx, uint32_t ecx, uint32_t edx)
 */
    .globl fz_magic
    .type fz_magic, @function
fz_magic:
    pushl %ebx
    movl 8(%esp), %ebx
    movl 12(%esp), %ecx
    movl 16(%esp), %edx
    xchgl %ebx, %ebx
    popl %ebx
    ret
    .size fz_magic, . - fz_magic

/*
 * void fz_fault(int which, uint32_t value): one instruction that faults
 * (or, for a few, may not), chosen by which; value feeds the ones that
 * take an address or an operand. Entries are 32 bytes apart.
 */
    .globl fz_fault
    .type fz_fault, @function
fz_fault:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 8(%ebp), %eax
    movl 12(%ebp), %edx
    andl $31, %eax
    shll $5, %eax
    addl $fz_fault_table, %eax
    jmp *%eax
fz_fault_done:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

#define ROW(...) .balign 32; __VA_ARGS__; jmp fz_fault_done
    .balign 32
fz_fault_table:
    ROW(xorl %ecx, %ecx; divl %ecx)                 /* 0 divide by zero */
    ROW(ud2)                                        /* 1 */
    ROW(hlt)                                        /* 2 */
    ROW(cli)                                        /* 3 */
    ROW(sti)                                        /* 4 */
    ROW(inb $0x60, %al)                             /* 5 */
    ROW(outb %al, $0x80)                            /* 6 */
    ROW(movl %cr0, %eax)                            /* 7 */
    ROW(movl %edx, %cr3)                            /* 8 */
    ROW(movl (%edx), %eax)                          /* 9 read anywhere */
    ROW(movl %eax, (%edx))                          /* 10 write anywhere */
    ROW(call *%edx)                                 /* 11 jump anywhere */
    ROW(int3)                                       /* 12 */
    ROW(wbinvd)                                     /* 13 */
    ROW(rdmsr)                                      /* 14 */
    ROW(rdtsc)                                      /* 15 */
    ROW(movw %dx, %ds)                              /* 16 */
    ROW(.byte 0x0f, 0xff, 0xc0)                     /* 17 ud0 */
    ROW(.byte 0xf0, 0x90)                           /* 18 lock nop */
    ROW(.byte 0x0f, 0x04)                           /* 19 undefined */
    ROW(sysenter)                                   /* 20 */
    ROW(movl %edx, %esp; pushl %eax)                /* 21 stack anywhere */
    ROW(lgdt (%edx))                                /* 22 */
    ROW(movl $0x80000000, %eax; cdq; movl $-1, %ecx; idivl %ecx) /* 23 */
    ROW(pushl %edx; popfl; nop; cld)                     /* 24 any flags */
    ROW(iret)                                       /* 25 */
    ROW(lret)                                       /* 26 */
    ROW(movl %edx, %ecx; movl %edx, %esi; movl %edx, %edi; rep movsb) /* 27 */
    ROW(int $0x80)                                  /* 28 */
    ROW(.byte 0xce)                                 /* 29 into */
    ROW(movl %edx, %ebx; movl %edx, %esi; movl %edx, %edi; movl %edx, %ebp; jmp *%edx) /* 30 */
    ROW(movl fz_fault_table, %eax; movl %eax, fz_fault_table) /* 31 write to code */

    .section .note.GNU-stack, "", @progbits
