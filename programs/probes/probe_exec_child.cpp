// probe_exec_child: started by probe_exec through exec; checks that it got
// the argument vector of exec_args.h word for word and kept the id it had
// before the exec. Notes every difference on the log under probe_exec's
// label and ends with EXEC_CHILD_STATUS plus their number.
#include <report.h>
#include <stdlib.h>
#include <string.h>
#include <syscall.h>

#include "exec_args.h"
#include "probe_check.h"

const char *report_label = "probe_exec:";

int main(int argc, char **argv) {
    probe_expect(argc == EXEC_WORD_COUNT, "exec handed over argc %d, not %d", argc,
                 EXEC_WORD_COUNT);
    for (int i = 0; i < argc && i < EXEC_WORD_COUNT; i++) {
        if (i == EXEC_TID_INDEX) continue;
        probe_expect(strcmp(argv[i], exec_words[i]) == 0,
                     "exec handed over argument %d as \"%s\", not \"%s\"", i, argv[i],
                     exec_words[i]);
    }
    int tid = gettid(), again = gettid();
    probe_expect(tid == again, "gettid gives %d, then %d", tid, again);
    if (argc > EXEC_TID_INDEX) {
        probe_expect(tid == atoi(argv[EXEC_TID_INDEX]), "exec moved the task from id %s to %d",
                     argv[EXEC_TID_INDEX], tid);
    }
    probe_expect(argv[argc] == nullptr, "the argument vector does not end with a null pointer");
    exit(EXEC_CHILD_STATUS + probe_failures());
}
