// selfident: asks the kernel for the caller's id twice; both answers must
// agree.
#include <report.h>
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "selfident:";

int main(int, char **) {
    report_begin(COMPLETE);
    int tid = gettid();
    log_printf("%s my pid is: %d", report_label, tid);
    if (gettid() != tid) {
        report_finish(FAIL);
        exit(-1);
    }
    report_finish(SUCCESS);
    exit(0);
}
