/*
 * The console sink of printf: characters gather in a 128-byte buffer on
 * the caller's stack and go to the kernel one line or one buffer-full at a
 * time with the print system call.
 */
#ifndef CONSOLE_H
#define CONSOLE_H

#ifdef __cplusplus
extern "C" {
#endif

#define CONSOLE_BUFFER_SIZE 128

typedef struct console_buffer {
    char bytes[CONSOLE_BUFFER_SIZE];
    int used;   /* characters in bytes not yet handed to print */
} console_buffer;

void console_put(console_buffer *buffer, int ch);
void console_flush(console_buffer *buffer);

#ifdef __cplusplus
}
#endif

#endif
