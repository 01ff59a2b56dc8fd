/* What the C library's headers share: how C++ sees their declarations. */
#ifndef D7E_LIBC_H
#define D7E_LIBC_H

#ifdef __cplusplus
#define D7E_BEGIN_C extern "C" {
#define D7E_END_C }
/* Never throws: C++'s own declarations of the same functions say so. */
#define D7E_NOTHROW noexcept
#else
#define D7E_BEGIN_C
#define D7E_END_C
#define D7E_NOTHROW
#endif

#endif
