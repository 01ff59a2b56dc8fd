/* The SDK's C library as a C program uses it; the host test reads what it
   prints and its exit status. With an argument it fails an assertion. */
#include <assert.h>
#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <inttypes.h>
#include <limits.h>
#include <math.h>
#include <setjmp.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void registered_first(void) { puts("atexit: registered first, runs last"); }
static void registered_second(void) { puts("atexit: registered second, runs first"); }

/* The subtraction cannot overflow for values as small as those sorted here, -3 to 9; ints far
   apart would need comparisons instead. */
static int by_value(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }

int main(int argc, char **argv) {
    /* argc counts the program's name, so any argument at all fails here, before anything is
       printed. */
    assert(argc == 1);
    printf("limits %d %u %lld %d\n", INT_MIN, UINT_MAX, LLONG_MIN, CHAR_BIT);

    /* strtoul sets errno on overflow but does not clear it on success, so an older error would
       otherwise show up below. */
    errno = 0;
    unsigned long big = strtoul("99999999999", NULL, 10);
    printf("strtoul %u: %s\n", (unsigned)big, strerror(errno));
    char *end;
    /* Base 0 takes the base from the prefix: blanks, sign and 0x are consumed, 1f gives -31, and
       end is left at "zz". */
    long parsed = strtol("  -0x1fzz", &end, 0);
    printf("strtol %ld rest %s\n", parsed, end);
    double real = strtod(" -1.25e-3xyz", &end);
    printf("strtod %g rest %s, atof %g\n", real, end, atof("0x1p-2"));

    char *copy = strdup("sdk");
    char *part = strndup("libc-extra", 4);
    printf("%s %s [%s] %d\n", copy, part, strstr("find the needle", "needle"),
           strstr("abc", "x") == NULL);
    free(copy);
    free(part);

    int values[] = {5, -3, 9, 0, 2};
    qsort(values, 5, sizeof values[0], by_value);
    int key = 2;
    /* bsearch needs the order qsort just made, with the same comparator: -3 0 2 5 9 puts 2 at
       index 2. */
    int *found = bsearch(&key, values, 5, sizeof values[0], by_value);
    printf("sorted %d %d %d %d %d, 2 at %d\n", values[0], values[1], values[2], values[3],
           values[4], (int)(found - values));

    /* Division truncates toward zero: -7 / 2 gives quotient -3 and remainder -1. */
    div_t d = div(-7, 2);
    printf("abs %d labs %ld div %d rem %d\n", abs(-5), labs(-6L), d.quot, d.rem);

    int written = fprintf(stderr, "to %s\n", "stderr");
    printf("fprintf wrote %d\n", written);
    fputs("fputs to stdout\n", stdout);
    putchar('!');
    putchar('\n');
    printf("int64 %" PRId64 " hex %" PRIx32 "\n", (int64_t)-1234567890123LL, (uint32_t)0xbeef);

    printf("printf %f %.3e %g %X %i %hd %zu %5.2f%%\n", sqrt(2.0), 12345.678, 1e-5, 0xbeefu, -7,
           (short)70000, sizeof(long long), 99.555);
    char small[8];
    /* "truncated-42" has 12 characters; small keeps the first seven, "truncat", and the
       terminator, while length is the full 12. */
    int length = snprintf(small, sizeof small, "%s-%d", "truncated", 42);
    int printed = printf("%.17g %g %a\n", 0.1, -INFINITY, 1.5);
    printf("snprintf [%s] %d, printf returned %d\n", small, length, printed);

    jmp_buf back;
    /* Changed between setjmp and longjmp, so without volatile its value after the jump would be
       indeterminate. setjmp returns 0, 1, 2 and then 3, which ends the loop with jumps at 3. */
    volatile int jumps = 0;
    if (setjmp(back) < 3) {
        jumps++;
        longjmp(back, jumps);
    }
    printf("longjmp came back %d times\n", jumps);

    atexit(registered_first);
    atexit(registered_second);
    /* Returning runs the atexit handlers, last registered first, so their lines end the output;
       the status stays 3. */
    return 3;
}
