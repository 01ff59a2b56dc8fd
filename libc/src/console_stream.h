// Whether a stream is one of the console's (stdout, stderr): the only
// streams there are.
#pragma once

#include <stdio.h>

extern "C" bool d7e_is_console(FILE *stream);
