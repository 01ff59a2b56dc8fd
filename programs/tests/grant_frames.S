/*
 * The memory eater and the final sequence of grant_frames. Both run with
 * %esp = 4, so that any use of the stack faults: they keep everything in
 * registers and in the two-word argument packet below the eater's return
 * address, and reach the kernel and the host by trap and magic instruction
 * directly rather than through the stubs.
 */
#include <d7e/host_commands.h>
#include <d7e/layout.h>
#include <d7e/syscall_vectors.h>

#define EAT_BASE   0x20000000
#define EAT_LENGTH 0x40000000

    .text

/*
 * eat_memory(final_sequence, end_line): grants memory from EAT_BASE up,
 * halving the request on each refusal, until not even one page is left;
 * then jumps to final_sequence with end_line in %edi.
 *
 * Registers: %ebx final_sequence, %edi end_line, %ebp the packet (base at
 * 0(%ebp), length at 4(%ebp)). Only %ebx, %edi and %ebp survive a trap, so
 * base and length live in the packet, which the kernel only reads.
 */
    .globl eat_memory
    .type eat_memory, @function
eat_memory:
    movl 4(%esp), %ebx
    movl 8(%esp), %edi
    leal -8(%esp), %ebp
    movl $4, %esp
    movl $EAT_BASE, 0(%ebp)
    movl $EAT_LENGTH, 4(%ebp)
.Lask:
    cmpl $D7E_PAGE_SIZE, 4(%ebp)
    jb .Leaten
    movl %ebp, %esi
    int $D7E_SYS_grant_frames
    testl %eax, %eax
    jnz .Lrefused
    movl 4(%ebp), %eax
    addl %eax, 0(%ebp)
    jmp .Lask
.Lrefused:
    shrl $1, 4(%ebp)
    jmp .Lask
.Leaten:
    jmp *%ebx
    .size eat_memory, . - eat_memory

/*
 * final_sequence: %edi holds the prepared end line. Logs it, reports the
 * verdict under the test's label, records status 0 and ends the thread.
 * Touches no memory but the line and the label pointer.
 */
    .globl final_sequence
    .type final_sequence, @function
final_sequence:
    movl $D7E_HOST_LOG, %ebx
    movl %edi, %ecx
    xorl %edx, %edx
    xorl %eax, %eax
    .byte D7E_MAGIC_BYTE0, D7E_MAGIC_BYTE1      /* xchg %ebx,%ebx */

    movl $D7E_HOST_TEST_END, %ebx
    movl report_label, %ecx
    movl $1, %edx
    xorl %eax, %eax
    .byte D7E_MAGIC_BYTE0, D7E_MAGIC_BYTE1

    xorl %esi, %esi
    int $D7E_SYS_set_exit_status
    int $D7E_SYS_exit_thread
    /* exit_thread came back: a privileged write ends the task by fault. */
    xorl %eax, %eax
    movl %eax, %cr0
    .size final_sequence, . - final_sequence

    .section .note.GNU-stack, "", @progbits
