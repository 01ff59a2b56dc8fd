// reapident: the child ends with its own id as status, so the id fork gave
// the parent, the id wait returns and the child's gettid must all agree.
#include <report.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "reapident:";

int main(int, char **) {
    report_begin(COMPLETE);
    int pid = fork();
    if (pid < 0) {
        report_finish(FAIL);
        exit(-1);
    }
    if (pid == 0)
        exit(gettid());

    int status = 0;
    int reaped = wait(&status);
    if (reaped != pid || status != pid) {
        report_finish(FAIL);
        exit(-1);
    }
    report_finish(SUCCESS);
    exit(0);
}
