// d7e-faults [--width N]: prints the detection matrix, every deliberate
// kernel fault with the promise it breaks, the tests that catch it and how
// each run shows it. Wraps to the terminal's width by default (80 columns
// when not on a terminal, so a saved or piped listing fits too); --width 0
// gives one line per fault.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "detections.h"

namespace {

size_t output_width() {
    winsize size{};
    if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return 80;
    return size.ws_col;
}

int usage() {
    std::fputs("usage: d7e-faults [--width N]\n"
               "  --width N  wrap to N columns; 0: one line per fault (default: the terminal's\n"
               "             width, 80 when not on a terminal)\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    size_t width = output_width();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        }
        if (std::strcmp(argv[i], "--width") != 0 || i + 1 == argc) return usage();
        char *end = nullptr;
        unsigned long value = std::strtoul(argv[++i], &end, 10);
        if (*argv[i] == '\0' || *end != '\0' || value > 10000) return usage();
        width = value;
    }
    std::fputs(d7e::fault_matrix(width).c_str(), stdout);
    return 0;
}
