// printf: the formatting engine with a console sink that hands the kernel
// one line, or one full buffer, per print call. Nothing stays buffered once
// printf returns.
#include <console.h>
#include <format.h>
#include <stdio.h>
#include <syscall.h>

extern "C" void console_flush(console_buffer *buffer) {
    print(buffer->used, buffer->bytes);   // a lost piece of text is not retried
    buffer->used = 0;
}

extern "C" void console_put(console_buffer *buffer, int ch) {
    if (buffer->used >= CONSOLE_BUFFER_SIZE) console_flush(buffer);
    buffer->bytes[buffer->used++] = (char)ch;
    if (ch == '\n') console_flush(buffer);
}

static void console_sink(void *state, int ch) { console_put((console_buffer *)state, ch); }

extern "C" int vprintf(const char *fmt, va_list args) {
    console_buffer buffer;
    buffer.used = 0;
    format_to_sink(fmt, args, 0, console_sink, &buffer);
    if (buffer.used != 0) console_flush(&buffer);
    return 0;
}

extern "C" int printf(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    return 0;
}
