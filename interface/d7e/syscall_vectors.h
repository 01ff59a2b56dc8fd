/*
 * The vector of every kernel operation as D7E_SYS_<name>, made from the
 * operation table: assembler symbols in .S files (int $D7E_SYS_gettid),
 * enumeration constants in C and C++ (asm("int %0" :: "i"(D7E_SYS_gettid))).
 * Code that traps by itself instead of calling a stub names its vectors
 * through this header, so the table stays the only place that holds them.
 */
#ifndef D7E_SYSCALL_VECTORS_H
#define D7E_SYSCALL_VECTORS_H

#ifdef __ASSEMBLER__
#define D7E_SYSCALL(vector, name, shape, kinds) .set D7E_SYS_##name, vector;
#include <d7e/syscalls.def>
#undef D7E_SYSCALL
#else
enum d7e_syscall_vector {
#define D7E_SYSCALL(vector, name, shape, kinds) D7E_SYS_##name = vector,
#include <d7e/syscalls.def>
#undef D7E_SYSCALL
};
#endif

#endif
