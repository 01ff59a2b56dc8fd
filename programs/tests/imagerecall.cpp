// imagerecall: code at both ends of the code section must be present and
// callable, and running it must leave the data alone. main and this file
// come first in the code; the first probe follows in imagerecall.S, and
// the chain of 45 routines and the second probe sit at the far end of the
// code (imagerecall.S).
#include <report.h>
#include <stdlib.h>

const char *report_label = "imagerecall:";

extern "C" {
volatile int recall_value = 45;

void recall_first_probe(void);
void recall_second_probe(void);
void recall_chain_outer(void);   // 45 nested calls down to report_finish(FAIL)
}

int main(int argc, char **argv) {
    report_begin(COMPLETE);
    recall_first_probe();
    recall_second_probe();
    if (recall_value != 45) {
        report_note("FAILED: code overwriting data?");
        recall_chain_outer();
        report_finish(FAIL);
        exit(-1);
    }
    report_finish(SUCCESS);
    exit(42);
}
