// Console output patterns of printf, one per mode; the host test compares
// the print calls in the machine's trace and the console text. main
// returns what printf returned, which must be 0.
#include <stdio.h>
#include <string.h>
#include <syscall.h>

namespace {

char run_of_x[301];

const char *xs(int n) {
    memset(run_of_x, 'x', n);
    run_of_x[n] = 0;
    return run_of_x;
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    const char *empty = "";
    if (strcmp(mode, "hello") == 0) return printf("Hello World!\n");
    if (strcmp(mode, "127") == 0) return printf("%s\n", xs(127));
    if (strcmp(mode, "128") == 0) return printf("%s\n", xs(128));
    if (strcmp(mode, "300") == 0) return printf("%s", xs(300));
    if (strcmp(mode, "twolines") == 0) return printf("a\nb\n");
    if (strcmp(mode, "empty") == 0) return printf(empty);
    if (strcmp(mode, "tail") == 0) return printf("line\n%s", "rest");
    if (strcmp(mode, "interleave") == 0) {
        int r = printf("prompt> ");
        print(1, "|");
        return r | printf("%d\n", 42);
    }
    return 99;
}
