/* Character classes of ASCII (there are no locales): the runtime's (its
   ctype.h, which this one includes), and isblank. */
#ifndef D7E_LIBC_CTYPE_H
#define D7E_LIBC_CTYPE_H

#include_next <ctype.h>
#include <d7e_libc.h>

D7E_BEGIN_C

int isblank(int c);

D7E_END_C

#endif
