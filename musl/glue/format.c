/*
 * musl's printf core (vfprintf, renamed d7e_musl_vfprintf) writing to a
 * callback instead of a FILE: d7e_format is what the SDK C library's
 * printf family formats with. Also the few names musl's printf and strtod
 * need that this system has no use for: locks (every stream here belongs
 * to one caller), errno's location, a stream refill that never comes, and
 * wctomb for %lc and %ls (wide characters below 256 are the byte of that
 * value).
 */
#include "stdio_impl.h"
#include <errno.h>
#include <stdarg.h>
#include <wchar.h>

#include "d7e_format.h"

int d7e_musl_vfprintf(FILE *restrict f, const char *restrict fmt, va_list ap);

struct sink {
    d7e_format_write write;
    void *state;
};

/* Hands the buffered bytes, then the new ones, to the callback. */
static size_t sink_write(FILE *f, const unsigned char *bytes, size_t n)
{
    struct sink *sink = f->cookie;
    size_t pending = f->wpos - f->wbase;
    if (pending) sink->write(sink->state, (const char *)f->wbase, pending);
    if (n) sink->write(sink->state, (const char *)bytes, n);
    f->wpos = f->wbase = f->buf;
    return n;
}

int d7e_format(d7e_format_write write, void *state, const char *fmt, va_list ap)
{
    unsigned char buf[1];
    struct sink sink = { write, state };
    FILE f = {
        .lbf = EOF,
        .write = sink_write,
        .lock = -1,
        .buf = buf,
        .cookie = &sink,
    };
    return d7e_musl_vfprintf(&f, fmt, ap);
}

/* What musl's printf writes through: every piece goes straight to the
   stream's callback (nothing is ever left in its buffer). */
size_t __fwritex(const unsigned char *restrict s, size_t l, FILE *restrict f)
{
    if (!f->wend && __towrite(f)) return 0;
    return f->write(f, s, l);
}

/* strtod reads a string as a stream that never runs dry. */
int __uflow(FILE *f) { return EOF; }

int __lockfile(FILE *f) { return 0; }
void __unlockfile(FILE *f) {}
void __stdio_exit_needed(void) {}

#undef errno
extern int errno;
int *__errno_location(void) { return &errno; }
int *___errno_location(void) { return &errno; }

int wctomb(char *s, wchar_t wc)
{
    if (!s) return 0;
    if ((unsigned)wc > 0xff) {
        errno = EILSEQ;
        return -1;
    }
    *s = (char)wc;
    return 1;
}
