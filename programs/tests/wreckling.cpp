// wreckling: what every process of the wreckmill tree turns into. It forks
// once more, and the process whose id equals the root id it was given
// (only the root, if exec kept its id) reports the test's success.
#include <report.h>
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "wreckmill:";

static const int root_status = 10000;

int main(int argc, char **argv) {
    if (argc < 3)
        exit(-50);

    // Arguments too long for the line are cut with it; the verdict below
    // does not depend on the line.
    char line[200];
    int tid = gettid();
    snprintf(line, sizeof line, "   My program is %s, my argument is %s and %s TID=%d",
             argv[0], argv[1], argv[2], tid);
    report_note(line);

    if (fork() == 0)
        exit(0);
    report_note("   I am an exec-ed parent");

    if (gettid() == atoi(argv[2])) {
        report_finish(SUCCESS);
        exit(root_status);
    }
    exit(gettid());
}
