// exit and panic with a second thread running: exit ends only the calling
// thread, panic (and exit_task) the whole task.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syscall.h>

extern "C" int start_second_thread(void (*fn)(), void *stack_top);

namespace {

alignas(16) char second_stack[4096];
volatile int main_leaving;
volatile int spin_forever;

// Waits for main to leave, gives its exit time to finish, then shows that
// this thread still runs and ends without recording a status of its own.
void second_thread() {
    while (spin_forever) {
    }
    while (!main_leaving) {
    }
    sleep(20);
    log_printf("second thread runs on after main's exit");
    exit_thread();
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    spin_forever = strcmp(mode, "exit") != 0;
    int tid = start_second_thread(second_thread, second_stack + sizeof second_stack);
    if (tid <= 0) {
        log_printf("no second thread: %d", tid);
        return 99;
    }
    if (strcmp(mode, "exit") == 0) {
        main_leaving = 1;
        exit(5);
    }
    if (strcmp(mode, "panic") == 0) panic("main panics with thread %d running", tid);
    if (strcmp(mode, "exit_task") == 0) exit_task(6);
    return 99;
}
