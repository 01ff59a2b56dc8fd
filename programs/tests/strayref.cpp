// strayref: a store to an address nothing maps. The kernel must end the
// task there; the lines after the store run only if it did not.
#include <report.h>
#include <stdint.h>
#include <stdlib.h>

const char *report_label = "strayref:";

static const uintptr_t stray_address = 0x31337000;
static const uint32_t stray_value = 0x2BADD00D;

int main(int, char **) {
    report_begin(ABORT);
    *reinterpret_cast<volatile uint32_t *>(stray_address) = stray_value;
    report_finish(FAIL);
    exit(-1);
}
