// tumblemix: keeps one child running per table entry until each entry has
// used up its runs, and checks every child's exit status against the
// table. The first unexpected status ends the run with -1. With the
// argument "MAGIC" every failure is also announced to the simulation host
// just before the program exits.
#include <report.h>
#include <simhooks.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syscall.h>

#include "child_slots.h"

const char *report_label = "tumblemix:";

struct mix_entry {
    const char *name;
    int expected_status;
    int child;       // id of the running child, -1 when none runs
    int runs_left;
};

#define TUMBLE_MIX(name, status, runs) {name, status, -1, runs},
static mix_entry table[] = {
#include "runner_tables.def"
};

static const int table_size = sizeof table / sizeof table[0];
static const int progress_period = 10;
static const int exec_failed = int(0xDEADDEAD);
static const char marker_prefix[] = "(^_^)_";
static const char fail_suffix[] = " END__FAIL";
static const char magic_option[] = "MAGIC";

static bool magic_mode;

static void mark_failure() {
    if (magic_mode)
        sim_mark_failure();
}

// The run's end line on failure, written by hand so that the test-end
// hook is not invoked, then the failure mark; never returns.
[[noreturn]] static void fail_run() {
    log_printf("%s%s%s", marker_prefix, report_label, fail_suffix);
    mark_failure();
    exit(-1);
}

[[noreturn]] static void run_child(const char *name) {
    // exec only reads the name and the vector.
    char *program = const_cast<char *>(name);
    char *args[] = {program, nullptr};
    report_notef("after fork(): I am a child (prog %s, tid %d)", name, gettid());
    exec(program, args);
    report_note("exec() failed");
    mark_failure();
    exit(exec_failed);
}

int main(int argc, char **argv) {
    magic_mode = argc > 1 && strcmp(argv[1], magic_option) == 0;
    int entries_left = table_size;
    int running = 0;
    int waits_done = 0;

    report_begin(COMPLETE);
    while (entries_left > 0 || running > 0) {
        START_CHILDREN(table, table_size, running, run_child);

        if (running > 0) {
            int status = 0;
            REAP_CHILD(reaped, status, mark_failure());
            if (status == exec_failed)
                fail_run();
            waits_done++;
            bool known = false;
            for (int i = 0; i < table_size; i++) {
                mix_entry &entry = table[i];
                if (entry.child == reaped) {
                    known = true;
                    log_printf("%s%s After wait(): pid = %d, prog = %s", marker_prefix,
                               report_label, reaped, entry.name);
                    if (status != entry.expected_status) {
                        log_printf("=( TEST FAILED: %s; EXPECT %d GOT %d", entry.name,
                                   entry.expected_status, status);
                        fail_run();
                    }
                    CHILD_ENDED(entry, entries_left, running);
                }
                if (waits_done % progress_period == 0) {
                    report_notef("%s: %d left", entry.name, entry.runs_left);
                    printf("[%s,%d]", entry.name, entry.runs_left);
                }
            }
            if (!known) {
                report_notef("unexpected waited pid %d (status %d)", reaped, status);
                report_finish(FAIL);
                mark_failure();
                exit(-1);
            }
        }
        if (waits_done % progress_period == 0)
            print(1, "\n");
    }
    report_finish(SUCCESS);
    exit(0);
}
