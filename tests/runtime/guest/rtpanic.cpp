// The exits of the runtime, one per mode: main's result, exit, panic and
// a failed assertion of the program itself.
#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

char long_text[301];

const char *digits(int n) {
    for (int i = 0; i < n; i++) long_text[i] = (char)('0' + i % 10);
    long_text[n] = 0;
    return long_text;
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "return7") == 0) return 7;
    if (strcmp(mode, "exit-1") == 0) {
        exit(-1);
    }
    if (strcmp(mode, "direction") == 0) panic("Impossible direction %d", 5);
    if (strcmp(mode, "long") == 0) panic("%s", digits(300));
    if (strcmp(mode, "assert") == 0) {
        assert(argc == 99);
        return 0;
    }
    if (strcmp(mode, "args") == 0) {
        for (int i = 0; i < argc; i++) log_printf("argv[%d]=%s", i, argv[i]);
        log_printf("argv[argc] is %s", argv[argc] == nullptr ? "null" : "set");
        return argc;
    }
    return 99;
}
