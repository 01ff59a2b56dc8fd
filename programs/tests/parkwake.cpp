// parkwake: the parent deschedules itself; its child yields to it until a
// directed yield is refused (the parent is no longer runnable), wakes it
// with make_runnable and ends. The parent, awake again, writes the verdict.
#include <report.h>
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "parkwake:";

static __attribute__((noreturn)) void fail(void) {
    report_finish(FAIL);
    exit(1);
}

static __attribute__((noreturn)) void run_child(int parent) {
    while (yield(parent) == 0) report_note("parent not asleep yet");
    report_note("parent presumably asleep");
    int r = make_runnable(parent);
    if (r != 0) {
        log_printf("make_runnable() failed %d in child", r);
        fail();
    }
    report_note("parent should be awake");
    exit(0);
}

static __attribute__((noreturn)) void run_parent(int child) {
    int reject = 0;
    int r = deschedule(&reject);
    if (r != 0) {
        log_printf("deschedule() failed %d in parent", r);
        fail();
    }
    for (int i = 0; i < 3; i++) yield(child);
    report_finish(SUCCESS);
    exit(0);
}

int main(int argc, char **argv) {
    report_begin(COMPLETE);
    int parent = gettid();
    int child = fork();
    if (child < 0) {
        log_printf("cannot fork()");
        fail();
    }
    if (child == 0) run_child(parent);
    run_parent(child);
}
