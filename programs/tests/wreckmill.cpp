// wreckmill: grows a tree of 128 processes (seven turns of a fork loop in
// which every process keeps forking), lets each reap its own children and
// then turn into wreckling. Every process carries the root's id in the
// argument vector; only the root, whose id exec must keep, can match it and
// report success.
#include <report.h>
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "wreckmill:";

static const int fork_turns = 7;
static const int child_nap = 100;
static const int final_nap = 200;

static void note_with_tid(const char *format) {
    char line[100];
    snprintf(line, sizeof line, format, gettid());
    report_note(line);
}

int main(int, char **) {
    char name[] = "wreckling";
    char word[] = "evil test";
    char root_id[15];
    snprintf(root_id, sizeof root_id, "%d", gettid());
    char *args[] = {name, word, root_id, nullptr};

    report_begin(COMPLETE);
    report_note("Starting forks");
    for (int turn = 0; turn < fork_turns; turn++) {
        if (fork() == 0) {
            note_with_tid("   Starting sleep I am %d");
            sleep(child_nap);
        }
    }
    note_with_tid("   Done with my forks, I am %d");

    int status = 0;
    for (int reaped; (reaped = wait(&status)) >= 0;) {
        char line[100];
        snprintf(line, sizeof line, "   Reaped child %d with status %d, I am %d",
                 reaped, status, gettid());
        report_note(line);
    }

    sleep(final_nap);
    exec(name, args);
    exit(-40);
}
