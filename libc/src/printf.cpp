// The printf family of the SDK's C library, on musl's formatting core
// (d7e_format): to the console through the runtime's console buffer, or
// into a string.
#include <console.h>
#include <d7e_format.h>
#include <errno.h>
#include <stdio.h>

#include "console_stream.h"

namespace {

void console_write(void *state, const char *bytes, size_t n) {
    console_buffer *buffer = (console_buffer *)state;
    for (size_t i = 0; i < n; i++) console_put(buffer, bytes[i]);
}

// A string of size bytes: as much as fits and a terminating zero.
struct StringSink {
    char *next;
    size_t room;   // bytes left before the terminating zero
};

void string_write(void *state, const char *bytes, size_t n) {
    StringSink *sink = (StringSink *)state;
    for (size_t i = 0; i < n && sink->room > 0; i++, sink->room--) *sink->next++ = bytes[i];
}

}  // namespace

extern "C" {

int vfprintf(FILE *stream, const char *fmt, va_list args) {
    if (!d7e_is_console(stream)) {
        errno = EBADF;
        return EOF;
    }
    console_buffer buffer;
    buffer.used = 0;
    int written = d7e_format(console_write, &buffer, fmt, args);
    if (buffer.used != 0) console_flush(&buffer);
    return written;
}

int fprintf(FILE *stream, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int written = vfprintf(stream, fmt, args);
    va_end(args);
    return written;
}

int vprintf(const char *fmt, va_list args) { return vfprintf(stdout, fmt, args); }

int printf(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int written = vfprintf(stdout, fmt, args);
    va_end(args);
    return written;
}

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) {
    StringSink sink = {buf, size > 0 ? size - 1 : 0};
    int length = d7e_format(string_write, &sink, fmt, args);
    if (size > 0) *sink.next = '\0';
    return length;
}

int snprintf(char *buf, size_t size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int length = vsnprintf(buf, size, fmt, args);
    va_end(args);
    return length;
}

// No bound: the caller promises the room, as the C library's does.
int vsprintf(char *buf, const char *fmt, va_list args) {
    return vsnprintf(buf, (size_t)-1 / 2, fmt, args);
}

int sprintf(char *buf, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int length = vsprintf(buf, fmt, args);
    va_end(args);
    return length;
}

}
