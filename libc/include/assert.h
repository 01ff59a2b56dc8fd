/*
 * assert: with NDEBUG defined before this header it checks nothing;
 * otherwise a false expression prints the file, line, function and
 * expression on the console and aborts the program. No include guard: the
 * header may be included again after NDEBUG changes.
 */
#include <d7e_libc.h>
#include <stddef.h> /* NULL, as the system's own assert.h has always offered */

#undef assert
#ifdef NDEBUG
#define assert(expression) ((void)0)
#else
#define assert(expression) \
    ((expression) ? (void)0 : __assert_fail(#expression, __FILE__, __LINE__, __func__))
#endif

#if !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L && \
    __STDC_VERSION__ < 202311L
#define static_assert _Static_assert
#endif

#ifndef D7E_ASSERT_FAIL_DECLARED
#define D7E_ASSERT_FAIL_DECLARED
D7E_BEGIN_C
__attribute__((noreturn)) void __assert_fail(const char *expression, const char *file,
                                             unsigned line, const char *function) D7E_NOTHROW;
D7E_END_C
#endif
