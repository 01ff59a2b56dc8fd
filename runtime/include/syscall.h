/*
 * The kernel's operations as C functions: one trap stub each, generated
 * from interface/d7e/syscalls.def (see syscall_stubs.S). Every call returns
 * one signed 32-bit word; negative (or for some calls non-zero) is failure.
 */
#ifndef SYSCALL_H
#define SYSCALL_H

#include <d7e/ureg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*swexn_handler_t)(void *arg, ureg_t *ureg);

int fork(void);
int exec(char *name, char **argv);
int wait(int *status);
int yield(int tid);
int deschedule(int *reject);
int make_runnable(int tid);
int gettid(void);
int grant_frames(void *base, int len);
int remove_pages(void *base);
int sleep(int ticks);
int getchar(void);
int readline(int len, char *buf);
int print(int len, const char *buf);
int set_text_color(int color);
int set_cursor(int row, int col);
int get_cursor(int *row, int *col);
int spawn_thread(void);
int halt(void);
int exit_task(int status);
int set_exit_status(int status);
int exit_thread(void);
int read_file(const char *name, char *buf, int count, int offset);
int swexn(void *esp3, swexn_handler_t eip, void *arg, ureg_t *newureg);

#ifdef __cplusplus
}
#endif

#endif
