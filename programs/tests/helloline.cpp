// helloline: writes one line to the console with the print call and
// reports whether the kernel accepted it. The exit status is 0 either
// way; the verdict is in the end line.
#include <report.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "helloline:";

static const char greeting[] = "Hello World!\n";

int main(int, char **) {
    report_begin(COMPLETE);
    int r = print(sizeof greeting - 1, greeting);
    report_finish(r == 0 ? SUCCESS : FAIL);
    exit(0);
}
