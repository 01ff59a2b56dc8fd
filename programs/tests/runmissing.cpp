// runmissing: exec of a name the store does not hold must fail with a
// negative code and leave this program running.
#include <report.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "runmissing:";

int main(int, char **) {
    char name[] = "exec_a_random_file_that_does_not_exist";
    char *args[] = {name, nullptr};
    report_begin(COMPLETE);
    int r = exec(name, args);
    if (r < 0) {
        report_finish(SUCCESS);
        exit(0);
    }
    report_note("exec() did not return an error code");
    report_finish(FAIL);
    exit(-1);
}
