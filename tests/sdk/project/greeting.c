/*
 * Formats a greeting into one static buffer that each call overwrites.
 */
#include <math.h>
#include <stdio.h>

static char text[64];

const char *greeting(int count) {
    snprintf(text, sizeof text, "hello from cmake, %d arguments, hypot(3, 4) = %d", count,
             (int)hypot(3.0, 4.0));
    return text;
}
