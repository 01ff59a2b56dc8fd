/*
 * The command loop: prompt, read a line (scripted by the simulation host
 * or typed), split it into words and run the built-ins "exit" and "ls" or
 * the program the first word names, reporting how it ended. No quoting,
 * no redirection, no history.
 */
#include <simhooks.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syscall.h>

#include "shell.h"

#define LINE_BUFFER_SIZE 1024
#define LINE_LIMIT (LINE_BUFFER_SIZE - 1)
#define MAX_WORDS 1024

static const char start_text[] = "Starting shell...\n";
static const char prompt_text[] = "[d7e-shell]$ ";
static const char nothing_read_text[] = "Readline returned nothing!\n";
static const char too_long_text[] = "That string is too long.\n";
static const char lost_null_text[] = "I've lost null termination!\n";
static const char exiting_text[] = "Exiting shell...\n";
static const char cannot_fork_text[] = "Shell: Cannot fork process.\n";
static const char read_error_format[] = "Readline failed with error %d\n";
static const char wait_failed_format[] = "\nshell: wait on process %d failed!\n";
static const char finished_format[] = "\nshell: process %d finished with exit status %d\n";

static const char delimiters[] = " \t\n";

static char line[LINE_BUFFER_SIZE];
static char *words[MAX_WORDS];

static void say(const char *text) {
    print(strlen(text), text);
}

/* Length of a line the host wrote, looking at no more than len bytes: a
   host that left out the terminating zero cannot send us past the buffer. */
static int offered_length(const char *buf, int len) {
    int n = 0;
    while (n < len && buf[n] != '\0') n++;
    return n;
}

extern "C" int shell_readline(int len, char *buf) {
    if (len <= 0) return 0;
    buf[0] = '\0';
    sim_offer_line(buf, len);
    if (buf[0] != '\0') return offered_length(buf, len);
    return readline(len, buf);
}

/* Runs the program named by words[0] with the whole word vector and
   reports the child that wait hands back. */
static void run_program(void) {
    int pid = fork();
    if (pid < 0) {
        say(cannot_fork_text);
        return;
    }
    if (pid == 0) {
        exec(words[0], words);
        exit(-1);
    }
    int status = 0;
    int ended = wait(&status);
    if (ended < 0)
        printf(wait_failed_format, pid);
    else
        printf(finished_format, ended, status);
}

int main(int argc, char **argv) {
    say(start_text);
    for (;;) {
        memset(line, 0, sizeof line);
        say(prompt_text);
        int n = shell_readline(LINE_LIMIT, line);
        if (n == 0) {
            say(nothing_read_text);
            continue;
        }
        if (n < 0) {
            // The kernel reported an error instead of a count; nothing in
            // the buffer can be trusted, so prompt again.
            printf(read_error_format, n);
            continue;
        }
        if (n > LINE_LIMIT) {
            say(too_long_text);
            exit(-1);
        }
        if (line[LINE_LIMIT] != '\0') {
            say(lost_null_text);
            exit(-1);
        }
        line[n] = '\0';

        words[0] = strtok(line, delimiters);
        if (words[0] == nullptr) continue;
        if (strcmp(words[0], "exit") == 0) {
            say(exiting_text);
            exit(0);
        }
        if (strcmp(words[0], "ls") == 0) {
            list_programs();
            continue;
        }
        // A 1023-byte line holds at most 512 words; the bound only keeps the
        // table's last entry for the terminating null whatever the tokeniser does.
        int count = 1;
        while (count < MAX_WORDS - 1 && (words[count] = strtok(nullptr, delimiters)) != nullptr)
            count++;
        words[count] = nullptr;
        run_program();
    }
}
