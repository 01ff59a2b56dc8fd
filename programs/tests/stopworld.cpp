// stopworld: asks the kernel to halt the machine; getting control back is
// the failure.
#include <report.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "stopworld:";

int main(int, char **) {
    report_begin(ABORT);
    halt();
    report_finish(FAIL);
    exit(-1);
}
