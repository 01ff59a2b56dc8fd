// runplainkid: the program runplain turns into; it closes runplain's test.
#include <report.h>
#include <stdlib.h>

const char *report_label = "runplain:";

int main(int, char **) {
    report_note("runplainkid main() starting...");
    report_finish(SUCCESS);
    exit(1);
}
