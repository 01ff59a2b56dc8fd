// Console streams: stdout and stderr both write the console, through the
// runtime's console buffer, so their text and printf's come out in the
// order written. Nothing stays buffered once a call returns. (fprintf and
// the rest of the printf family are in printf.cpp.)
#include <console.h>
#include <errno.h>
#include <stdio.h>

#include "console_stream.h"

struct d7e_stream {
    const char *name;
};

namespace {

d7e_stream standard_output = {"stdout"};
d7e_stream standard_error = {"stderr"};

void write_bytes(const char *bytes, size_t n) {
    console_buffer buffer;
    buffer.used = 0;
    for (size_t i = 0; i < n; i++) console_put(&buffer, bytes[i]);
    if (buffer.used != 0) console_flush(&buffer);
}

size_t length_of(const char *s) {
    size_t n = 0;
    while (s[n] != '\0') n++;
    return n;
}

}  // namespace

#undef stdout
#undef stderr
extern "C" {

FILE *stdout = &standard_output;
FILE *stderr = &standard_error;

bool d7e_is_console(FILE *stream) {
    return stream == &standard_output || stream == &standard_error;
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
    if (!d7e_is_console(stream)) {
        errno = EBADF;
        return 0;
    }
    if (size == 0 || count == 0) return 0;
    write_bytes((const char *)data, size * count);
    return count;
}

int fputs(const char *s, FILE *stream) {
    if (!d7e_is_console(stream)) {
        errno = EBADF;
        return EOF;
    }
    size_t length = length_of(s);
    if (length != 0) fwrite(s, length, 1, stream);
    return 0;
}

int fputc(int c, FILE *stream) {
    char byte = (char)c;
    return fwrite(&byte, 1, 1, stream) == 1 ? (unsigned char)byte : EOF;
}

int putc(int c, FILE *stream) { return fputc(c, stream); }
int putchar(int c) { return fputc(c, stdout); }

int puts(const char *s) {
    size_t length = length_of(s);
    console_buffer buffer;
    buffer.used = 0;
    for (size_t i = 0; i < length; i++) console_put(&buffer, s[i]);
    console_put(&buffer, '\n');
    return 0;
}

int fflush(FILE *stream) {
    if (stream != nullptr && !d7e_is_console(stream)) {
        errno = EBADF;
        return EOF;
    }
    return 0;
}

}
