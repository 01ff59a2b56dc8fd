// spawnquitflood: a thousand children that are never waited for; the
// kernel has to keep up with tasks that end with nobody reaping them.
#include <report.h>
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "spawnquitflood:";

static const int flood_size = 1000;
static const int child_status = 42;

int main(int, char **) {
    report_begin(COMPLETE);
    log_printf("parent pid: %d", gettid());
    for (int count = 0; count < flood_size;) {
        int pid = fork();
        if (pid == 0)
            exit(child_status);
        if (pid < 0)
            break;
        count = count + 1;
        report_notef("child: %d", pid);
    }
    report_finish(SUCCESS);
    exit(child_status);
}
