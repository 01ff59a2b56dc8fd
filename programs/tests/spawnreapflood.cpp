// spawnreapflood: a thousand children made and reaped one at a time. A
// refused fork only ends the flood early; a wrong reap ends the test.
#include <report.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "spawnreapflood:";

static const int flood_size = 1000;
static const int child_status = 42;

int main(int, char **) {
    report_begin(COMPLETE);
    report_notef("parent: %d", gettid());
    for (int count = 0; count < flood_size;) {
        int pid = fork();
        if (pid == 0)
            exit(child_status);
        if (pid < 0)
            break;
        count = count + 1;
        report_notef("child: %d", pid);
        int status = 0;
        int reaped = wait(&status);
        if (reaped != pid || status != child_status) {
            report_finish(FAIL);
            exit(child_status);
        }
    }
    report_finish(SUCCESS);
    exit(child_status);
}
