/*
 * Console output. stdout and stderr both write the console; there are no
 * files to open and no input streams (getchar reads one key). The printf
 * family formats as the C standard says (floating point included) and
 * returns the number of characters; snprintf returns the length the whole
 * text would have had. (The system's own programs have another printf,
 * the runtime's engine of format.h; these names lead to the C library's.)
 */
#ifndef STDIO_H
#define STDIO_H

#include <d7e_libc.h>
#include <stdarg.h>
#include <stddef.h>

#define EOF (-1)

D7E_BEGIN_C

typedef struct d7e_stream FILE;
extern FILE *stdout;
extern FILE *stderr;
#define stdout stdout
#define stderr stderr

int printf(const char *fmt, ...) __asm__("d7e_libc_printf")
    __attribute__((format(printf, 1, 2)));
int vprintf(const char *fmt, va_list args) __asm__("d7e_libc_vprintf");
int sprintf(char *buf, const char *fmt, ...) __asm__("d7e_libc_sprintf")
    __attribute__((format(printf, 2, 3)));
int snprintf(char *buf, size_t size, const char *fmt, ...) __asm__("d7e_libc_snprintf")
    __attribute__((format(printf, 3, 4)));
int vsprintf(char *buf, const char *fmt, va_list args) __asm__("d7e_libc_vsprintf");
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
    __asm__("d7e_libc_vsnprintf");
int fprintf(FILE *stream, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(FILE *stream, const char *fmt, va_list args);

int puts(const char *s);
int putchar(int c);
int fputs(const char *s, FILE *stream);
int fputc(int c, FILE *stream);
int putc(int c, FILE *stream);
size_t fwrite(const void *data, size_t size, size_t count, FILE *stream);
/* Output is never held back, so there is nothing to flush. */
int fflush(FILE *stream);

/* One key from the keyboard (as the system call of that name). */
int getchar(void);

/* Lines for the simulation host's log, formatted by the runtime's engine. */
void log_printf(const char *fmt, ...);
void vlog_printf(const char *fmt, va_list args);

D7E_END_C

#endif
