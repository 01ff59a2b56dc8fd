// probe_exec: the task calls keep the results their callers rely on, each
// with a bounded wait, so a broken promise is a FAIL verdict naming it:
//   - exec of a name the store does not hold fails and the caller goes on;
//   - exec hands the new program its argument vector word for word and
//     keeps the task's id (probe_exec_child checks, notes each difference
//     and ends with kChildStatus plus their number);
//   - fork and wait agree on the child's id, wait stores its status;
//   - wait with no child left returns a negative value at once (a second
//     thread ends the probe with a FAIL verdict if it blocks instead).
#include <report.h>
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

#include "exec_args.h"
#include "probe_check.h"

const char *report_label = "probe_exec:";

extern "C" int start_second_thread(void (*fn)(void), void *stack_top);

namespace {

const int kTries = 1000;   // yields the watcher gives the first thread

volatile int main_tid;
volatile int childless_waited;   // set when the childless wait came back
alignas(16) char watcher_stack[4096];

// Ends the probe if the first thread's childless wait does not come back.
void watch_childless_wait(void) {
    for (int i = 0; i < kTries && !childless_waited; i++) yield(main_tid);
    if (!childless_waited) {
        probe_expect(0, "wait with no child left blocked instead of failing");
        probe_finish();
    }
    exit_thread();
}

void check_childless_wait(void) {
    main_tid = gettid();
    int watcher = start_second_thread(watch_childless_wait, watcher_stack + sizeof watcher_stack);
    if (!probe_expect(watcher > 0, "spawn_thread failed: %d", watcher)) return;
    int status = 12345;
    int r = wait(&status);
    childless_waited = 1;
    probe_expect(r < 0, "wait with no child left returned %d", r);
}

void check_missing_program(void) {
    char name[] = "probe_exec_no_such_program";
    char *args[] = {name, nullptr};
    int r = exec(name, args);
    probe_expect(r < 0, "exec of a program the store does not hold returned %d", r);
}

[[noreturn]] void become_child(void) {
    char tid[16];
    snprintf(tid, sizeof tid, "%d", gettid());
    char *args[EXEC_WORD_COUNT + 1];
    for (int i = 0; i < EXEC_WORD_COUNT; i++) args[i] = const_cast<char *>(exec_words[i]);
    args[EXEC_TID_INDEX] = tid;
    args[EXEC_WORD_COUNT] = nullptr;
    int r = exec(args[0], args);
    probe_expect(0, "exec of %s failed: %d", args[0], r);
    exit(100);
}

void check_exec(void) {
    int pid = fork();
    if (pid == 0) become_child();
    if (!probe_expect(pid > 0, "fork failed: %d", pid)) return;
    int status = -12345;
    int reaped = wait(&status);
    probe_expect(reaped == pid, "wait returned %d for the child fork named %d", reaped, pid);
    probe_expect(status == EXEC_CHILD_STATUS,
                 "wait stored the status %d for a child that ends with %d when exec handed "
                 "over everything (and one more for each difference it notes)",
                 status, EXEC_CHILD_STATUS);
}

}  // namespace

int main(int, char **) {
    probe_begin();
    check_missing_program();
    check_exec();
    // Last, with the child reaped, and since exec may refuse a task of
    // several threads, after the exec.
    check_childless_wait();
    probe_finish();
}
