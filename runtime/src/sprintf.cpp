// The string sinks and the sprintf family built on them.
#include <format.h>
#include <stdio.h>

extern "C" void string_sink_put(void *state, int ch) {
    string_sink *s = (string_sink *)state;
    if (s->limit != -1 && s->count == s->limit) return;
    *s->next++ = (char)ch;
    s->count++;
}

extern "C" int vsprintf(char *buf, const char *fmt, va_list args) {
    string_sink s{buf, 0, -1};
    format_to_sink(fmt, args, 0, string_sink_put, &s);
    *s.next = 0;
    return s.count;
}

// A size below 1 leaves no room even for the zero byte: nothing is stored.
extern "C" int vsnprintf(char *buf, int size, const char *fmt, va_list args) {
    if (size < 1) return 0;
    string_sink s{buf, 0, size - 1};
    format_to_sink(fmt, args, 0, string_sink_put, &s);
    *s.next = 0;
    return s.count;
}

extern "C" int sprintf(char *buf, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = vsprintf(buf, fmt, args);
    va_end(args);
    return n;
}

extern "C" int snprintf(char *buf, int size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}
