// spawnreap: the child ends with a fixed status; the parent must reap that
// very child and receive that status.
#include <report.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "spawnreap:";

static const int child_status = 17;

int main(int, char **) {
    report_begin(COMPLETE);
    int pid = fork();
    if (pid < 0) {
        report_finish(FAIL);
        exit(-1);
    }
    if (pid == 0)
        exit(child_status);

    int status = 0;
    int reaped = wait(&status);
    if (reaped != pid || status != child_status) {
        report_finish(FAIL);
        exit(-1);
    }
    report_finish(SUCCESS);
    exit(0);
}
