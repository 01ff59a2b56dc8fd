// spawnpair: one fork; parent and child each note their id and each end
// the test with a success line and status 1.
#include <report.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "spawnpair:";

int main(int, char **) {
    report_begin(COMPLETE);
    int pid = fork();
    if (pid < 0) {
        report_finish(FAIL);
        exit(-1);
    }
    if (pid > 0)
        report_notef("parent: tid = %d", gettid());
    else
        report_notef("child: tid = %d", gettid());
    report_finish(SUCCESS);
    exit(1);
}
