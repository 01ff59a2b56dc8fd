/*
 * The built-in "ls": reads the program store's table of contents (the
 * file "."), sorts the names and prints them a screenful at a time,
 * waiting for a key between pages. The only user of the heap in the
 * system; everything it takes is freed before it returns.
 */
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <syscall.h>

#include "shell.h"

#define FIRST_BUFFER_SIZE 4096
/* The table of contents of any sensible store is far smaller; a kernel
   that keeps failing or keeps filling the buffer must not make us double
   it for ever. */
#define LARGEST_BUFFER_SIZE (1 << 20)
/* A kernel that accepts every row must not keep the probe going for ever. */
#define MOST_ROWS_PROBED 1000

static const char heading_text[] = "Listing the user tests\n";
static const char pause_text[] = "Hit a key to continue\n";
static const char no_memory_text[] = "ls: not enough memory for the listing\n";
static const char unreadable_text[] = "ls: cannot read the table of contents\n";

static int cached_rows = -1;
static int getchar_failed = 0;

extern "C" int count_names(int size, char *buf) {
    int n = read_file(".", buf, size, 0);
    if (n < 0) return n;
    // A full buffer may hold a cut table; a count beyond it cannot be trusted.
    if (n >= size) return -1;
    int count = 0;
    for (int i = 0; i < n - 1; i++)
        if (buf[i] == '\0') count++;
    return count;
}

extern "C" void sort_names(char **names, int count) {
    int swapped = 1;
    while (swapped) {
        swapped = 0;
        for (int i = 0; i + 1 < count; i++) {
            if (strcmp(names[i], names[i + 1]) > 0) {
                char *first = names[i];
                names[i] = names[i + 1];
                names[i + 1] = first;
                swapped = 1;
            }
        }
    }
}

extern "C" int terminal_rows(void) {
    if (cached_rows != -1) return cached_rows;
    int row = 0;
    int col = 0;
    get_cursor(&row, &col);
    cached_rows = 0;
    while (cached_rows < MOST_ROWS_PROBED && set_cursor(cached_rows, 0) == 0) cached_rows++;
    set_cursor(row, col);
    return cached_rows;
}

extern "C" int read_key_line(void) {
    char key[2];
    shell_readline(2, key);
    return (unsigned char)key[0];
}

extern "C" int wait_key(void) {
    if (!getchar_failed) {
        int key = getchar();
        if (key >= 0) return key;
    }
    getchar_failed = 1;
    return read_key_line();
}

/* Reads the table of contents into a buffer that grows until the whole
   table fits. Returns the buffer (the caller frees it) and its name count,
   or null, after saying why, when memory or the kernel gives out. */
static char *read_table(int *count) {
    int size = FIRST_BUFFER_SIZE;
    char *text = (char *)malloc(size);
    printf(heading_text);
    if (text == nullptr) {
        printf(no_memory_text);
        return nullptr;
    }
    int names = count_names(size, text);
    while (names < 0) {
        if (size >= LARGEST_BUFFER_SIZE) {
            printf(unreadable_text);
            free(text);
            return nullptr;
        }
        size *= 2;
        char *bigger = (char *)realloc(text, size);
        if (bigger == nullptr) {
            printf(no_memory_text);
            free(text);
            return nullptr;
        }
        text = bigger;
        names = count_names(size, text);
    }
    *count = names;
    return text;
}

/* Pauses before name j when a page of (rows - 2) names is full. A
   terminal of fewer than 3 rows has no room for a page and its pause
   line, so the list then runs on without pausing. */
static void pause_before(int j) {
    if (j == 0) return;
    int page = terminal_rows() - 2;
    if (page <= 0 || j % page != 0) return;
    printf(pause_text);
    wait_key();
}

extern "C" void list_programs(void) {
    int count = 0;
    char *text = read_table(&count);
    if (text == nullptr) return;
    if (count == 0) {
        free(text);
        return;
    }
    char **names = (char **)calloc(count, sizeof(char *));
    if (names == nullptr) {
        printf(no_memory_text);
        free(text);
        return;
    }
    // Every counted name ends at a zero byte inside the table, so the walk
    // stays in it; an empty name before the count is reached ends the list
    // early, and only the names actually found are sorted and shown.
    int found = 0;
    char *name = text;
    while (found < count && name[0] != '\0') {
        names[found++] = name;
        name += strlen(name) + 1;
    }
    sort_names(names, found);
    for (int j = 0; j < found; j++) {
        pause_before(j);
        printf("%s\n", names[j]);
    }
    free(text);
    free(names);
}
