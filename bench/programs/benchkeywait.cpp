// Waiting for a key by spinning, as the game waits for its answer to
// "Play again?": a second thread blocks in getchar and stores the key in
// a cell the first thread reads in a loop without a system call. Exits
// with 0 once the key came.
#include <stdio.h>
#include <syscall.h>

extern "C" int start_second_thread(void (*fn)(), void *stack_top);

namespace {

volatile int key = -1;
char reader_stack[4096] __attribute__((aligned(16)));

void read_key() {
    key = getchar();
    exit_thread();
}

}  // namespace

int main() {
    if (start_second_thread(read_key, reader_stack + sizeof reader_stack) < 0) {
        printf("benchkeywait: no second thread\n");
        return 1;
    }
    while (key == -1) {
    }
    return 0;
}
