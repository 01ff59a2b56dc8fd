// runplain: replaces itself with runplainkid, which finishes the test
// under this test's label. Everything after exec runs only if it failed.
#include <report.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "runplain:";

static const int exec_line = 28;

int main(int, char **) {
    char name[] = "runplainkid";
    char *args[] = {name, nullptr};
    report_begin(COMPLETE);
    int r = exec(name, args);
    // The error line names the exec call by a fixed text and line, so
    // observers can match it whatever this file looks like.
    report_on_error("exec(name,args)", exec_line, r);
    report_finish(FAIL);
    exit(-1);
}
