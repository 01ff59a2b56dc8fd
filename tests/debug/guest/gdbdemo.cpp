// The program the gdb tests debug, one mode per scene: a loop over a small
// function, two threads, a fork, a crash, an int3, an endless loop, a look at its own code and an exec. Built without
// optimisation so every local can be printed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syscall.h>

extern "C" int start_second_thread(void (*fn)(), void *stack_top);

namespace {

alignas(16) char worker_stack[8192];
volatile int worker_started;

int twice(int x) {
    int doubled = x * 2;   // MARK twice body
    return doubled;
}

int count() {
    int total = 0;
    for (int i = 0; i < 3; i++) total += twice(i);   // MARK count loop
    printf("total %d\n", total);
    return total;
}

void worker() {
    worker_started = 1;
    for (;;) sleep(1);
}

void both_running(int worker_tid) { printf("worker %d runs\n", worker_tid); }

int threads() {
    int tid = start_second_thread(worker, worker_stack + sizeof worker_stack);
    while (!worker_started) sleep(1);
    both_running(tid);
    exit_task(0);
    return 1;
}

int in_child(int n) {
    int result = n + 40;   // MARK child body
    return result;
}

int forked() {
    int child = fork();
    if (child == 0) {
        int r = in_child(2);
        printf("child says %d\n", r);
        exit(r);
    }
    int status = 0;
    wait(&status);
    printf("parent saw %d\n", status);
    return 0;
}

void crash(int *target) {
    *target = 7;   // MARK crash line
}

int trap() {
    printf("before int3\n");
    asm volatile("int3");
    printf("after int3\n");   // MARK after int3
    return 0;
}

// Prints the first bytes of twice's code, then calls it: under gdb with a
// breakpoint in twice, the bytes must be the program's own.
int self_read() {
    const unsigned char *code = reinterpret_cast<const unsigned char *>(&twice);
    for (int i = 0; i < 16; i++) printf("%x ", code[i]);
    printf("\n");
    return twice(1);
}

// Runs this program again, counting.
int exec_count() {
    char name[] = "gdbdemo", mode[] = "count";
    char *args[] = {name, mode, nullptr};
    exec(name, args);
    return 1;
}

volatile unsigned spins;

void spin() {
    printf("spinning\n");
    for (;;) spins = spins + 1;   // MARK spin loop
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "count";
    if (strcmp(mode, "threads") == 0) return threads();
    if (strcmp(mode, "fork") == 0) return forked();
    if (strcmp(mode, "crash") == 0) crash(nullptr);
    if (strcmp(mode, "int3") == 0) return trap();
    if (strcmp(mode, "spin") == 0) spin();
    if (strcmp(mode, "selfread") == 0) return self_read();
    if (strcmp(mode, "exec") == 0) return exec_count();
    return count();
}
