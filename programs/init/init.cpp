/*
 * init: the first program. It keeps one shell running: start it, wait
 * until that very child has ended, say how it ended, start another. Any
 * other process whose end is reported to init is reaped without comment.
 */
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

static const char restart_format[] = "Shell exited with status %d; starting it back up...";
static const char cannot_fork_format[] = "init: cannot fork a shell (error %d); trying again\n";

/* Ticks to wait before trying fork again when there was nothing to reap. */
#define FORK_RETRY_TICKS 10

/* fork failed, so there is no child to wait for. The tasks or the memory
   it needs may be held by processes that ended and wait to be reaped (they
   are init's to reap), so reap one if there is one; otherwise give the
   system a moment before trying again. */
static void recover_from_failed_fork(int error, int *reported) {
    if (!*reported) {
        printf(cannot_fork_format, error);
        *reported = 1;
    }
    int status = 0;
    if (wait(&status) < 0) sleep(FORK_RETRY_TICKS);
}

int main(int argc, char **argv) {
    char name[6] = {'s', 'h', 'e', 'l', 'l', '\0'};
    char *shell_argv[2] = {name, nullptr};
    int reported = 0;
    for (;;) {
        int child = fork();
        if (child < 0) {
            recover_from_failed_fork(child, &reported);
            continue;
        }
        reported = 0;
        if (child == 0) {
            exec(name, shell_argv);
            exit(-1);
        }
        // Other processes' ends are reaped and forgotten. A failed wait is
        // ignored as well, after a tick's pause so that a kernel that keeps
        // failing does not keep init spinning.
        int status = 0;
        for (;;) {
            int ended = wait(&status);
            if (ended == child) break;
            if (ended < 0) sleep(1);
        }
        printf(restart_format, status);
    }
}
