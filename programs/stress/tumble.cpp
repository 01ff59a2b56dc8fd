// tumble / tumbletwo: keeps one child running per table entry until each
// entry has used up its runs, reaping children as they end. Test statuses
// are only counted; a child that cannot exec its test stops the run.
// Built twice: TUMBLE_SECOND_TABLE selects tumbletwo's table and label.
#include <report.h>
#include <stdlib.h>
#include <syscall.h>

#include "child_slots.h"

struct tumble_entry {
    const char *name;
    int child;       // id of the running child, -1 when none runs
    int runs_left;
};

#ifdef TUMBLE_SECOND_TABLE
const char *report_label = "tumbletwo:";
#define TUMBLE_TWO(name, runs) {name, -1, runs},
#else
const char *report_label = "tumble:";
#define TUMBLE(name, runs) {name, -1, runs},
#endif
static tumble_entry table[] = {
#include "runner_tables.def"
};

static const int table_size = sizeof table / sizeof table[0];
static const int progress_period = 50;
static const int exec_failed = int(0xDEADBEEF);

[[noreturn]] static void run_child(const char *name) {
    // exec only reads the name and the vector.
    char *program = const_cast<char *>(name);
    char *args[] = {program, nullptr};
    report_note("After fork(): I am a child!");
    exec(program, args);
    report_note("exec() failed (missing object?)");
    report_finish(FAIL);
    exit(exec_failed);
}

int main(int, char **) {
    int entries_left = table_size;
    int running = 0;
    int waits_done = 0;

    report_begin(COMPLETE);
    while (entries_left > 0 || running > 0) {
        START_CHILDREN(table, table_size, running, run_child);
        if (running == 0)
            continue;

        int status = 0;
        REAP_CHILD(reaped, status, );
        // The child has already written its failure line and told the
        // host; the run ends with a failure status so that whoever started
        // it sees the failure too.
        if (status == exec_failed)
            exit(-1);
        report_notef("wait() done: %d with status %d", reaped, status);
        waits_done++;
        for (int i = 0; i < table_size; i++) {
            tumble_entry &entry = table[i];
            if (entry.child == reaped)
                CHILD_ENDED(entry, entries_left, running);
            if (waits_done % progress_period == 0)
                report_notef("%s: %d left", entry.name, entry.runs_left);
        }
    }
    report_finish(SUCCESS);
    exit(0);
}
