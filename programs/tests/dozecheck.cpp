// dozecheck: sleep for a number of ticks and wake up again. The count is
// the one argument when there is exactly one, else 3 to 29 depending on
// the thread id.
#include <report.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "dozecheck:";

static int tick_count(int argc, char **argv) {
    if (argc == 2) return atoi(argv[1]);
    return gettid() % 27 + 3;
}

int main(int argc, char **argv) {
    report_begin(COMPLETE);
    report_note("before sleeping");
    sleep(tick_count(argc, argv));
    report_note("after sleeping");
    report_finish(SUCCESS);
    exit(42);
}
