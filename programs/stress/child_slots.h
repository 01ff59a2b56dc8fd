// The stress runners' bookkeeping: a table of entries, each keeping one
// child running until it has used up its runs. An entry is any record with
// name, child (the running child's id, -1 when none runs) and runs_left.
//
// These are macros rather than functions on purpose: the machine switches
// tasks after a fixed number of instructions, so a runner that executed
// other instructions would interleave its children differently and print
// another (equally valid) run. Written out in place, the runners run the
// very instructions they always ran.
#pragma once

#include <report.h>
#include <syscall.h>

// Forks a child for every entry of table with runs left and none running;
// the child calls run_child(name), which never returns. A fork that fails
// waits a tick and leaves the entry for the next time.
#define START_CHILDREN(table, table_size, running, run_child) \
    for (int i = 0; i < table_size; i++) {                    \
        auto &entry = table[i];                               \
        if (entry.runs_left <= 0 || entry.child != -1)        \
            continue;                                         \
        int pid = fork();                                     \
        if (pid < 0) {                                        \
            sleep(1);                                         \
            continue;                                         \
        }                                                     \
        if (pid == 0)                                         \
            run_child(entry.name);                            \
        entry.child = pid;                                    \
        running++;                                            \
    }

// Waits for a child into reaped and status. Children are running, so a
// failing wait means the kernel lost them: that is reported as a failure,
// then on_failure runs and the runner exits with -1.
#define REAP_CHILD(reaped, status, on_failure)       \
    int reaped = wait(&status);                      \
    if (reaped < 0) {                                \
        report_notef("wait() failed: %d", reaped);   \
        report_finish(FAIL);                         \
        on_failure;                                  \
        exit(-1);                                    \
    }

// The entry's child ended: the entry is free and has one run less
// (entries_left counts the entries with runs left).
#define CHILD_ENDED(entry, entries_left, running) \
    do {                                          \
        entry.child = -1;                         \
        entry.runs_left--;                        \
        if (entry.runs_left <= 0)                 \
            entries_left--;                       \
        running--;                                \
    } while (0)
