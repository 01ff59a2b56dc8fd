/*
 * Always-active assertions. A file may define ASSERT_SOURCE_PATH before
 * including this header to name itself in the message; otherwise the
 * compiler's file name is used. The expression is macro-expanded before it
 * is quoted, so the message shows what the compiler saw.
 */
#ifndef ASSERT_H
#define ASSERT_H

#include <stdlib.h>

#ifndef ASSERT_SOURCE_PATH
#define ASSERT_SOURCE_PATH __FILE__
#endif

#define assert(expression) ASSERT_EXPANDED_(__LINE__, expression)
/* The same check, naming the given line in its message instead of its own. */
#define assert_at(line, expression) ASSERT_EXPANDED_(line, expression)
#define ASSERT_EXPANDED_(line, expression) \
    ((expression) ? (void)0 \
                  : panic("%s:%u: failed assertion `%s'", ASSERT_SOURCE_PATH, \
                          (unsigned)(line), #expression))

#endif
