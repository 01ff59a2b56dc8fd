/* Character classes of ASCII over int values (there are no locales): the
   runtime's, and isblank. Bytes of 0x80 and above arrive sign-extended, so
   negative; only the control class accepts them. */
#ifndef CTYPE_H
#define CTYPE_H

#include <d7e_libc.h>

D7E_BEGIN_C

int isdigit(int c);
int islower(int c);
int isupper(int c);
int isalpha(int c);
int isalnum(int c);
int isxdigit(int c);
int isspace(int c);
int isblank(int c);
int isprint(int c);
int isgraph(int c);
int ispunct(int c);
int iscntrl(int c);
int isascii(int c);
int toupper(int c);
int tolower(int c);

D7E_END_C

#endif
