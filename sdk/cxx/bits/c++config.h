/*
 * gcc's C++ configuration, with its headers told that they serve a
 * freestanding program: no exceptions, no run-time type information, and
 * of the C library only what this SDK offers. Found before gcc's own,
 * which it includes.
 */
/* Its operating-system part asks which glibc it is on: none. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif

#include_next <bits/c++config.h>

#undef _GLIBCXX_HOSTED
#define _GLIBCXX_HOSTED 0

/* The special mathematical functions of <cmath> (cyl_bessel_j, ...)
   report a domain error by throwing, and the library they would throw
   from is not linked: they are not offered. */
#undef _GLIBCXX_USE_STD_SPEC_FUNCS
