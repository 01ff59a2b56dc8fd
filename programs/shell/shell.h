/*
 * What the shell's two files share: the line reader that first offers its
 * buffer to the simulation host, and the listing behind the built-in "ls".
 */
#ifndef SHELL_H
#define SHELL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads one line of at most len bytes into buf and returns its length,
   0 when nothing was read, or the kernel's negative error. */
int shell_readline(int len, char *buf);

/* The built-in "ls": the program store's names, sorted, page by page. */
void list_programs(void);

int count_names(int size, char *buf);
void sort_names(char **names, int count);
int terminal_rows(void);
int wait_key(void);
int read_key_line(void);

#ifdef __cplusplus
}
#endif

#endif
