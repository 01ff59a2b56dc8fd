// suiterun: runs the kernel test programs one after another, each in a
// child, and compares every child's exit status with the status the test
// ends with on a correct kernel. The first mismatch ends the run.
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <syscall.h>

struct suite_entry {
    const char *name;
    int expected_status;
    bool long_only;
};

// -2 is what the kernel reports for a task it killed after a fault.
static const suite_entry suite[] = {
    {"runplain", 1, false},
    {"runmissing", 0, false},
    {"spawnpair", 1, false},
    {"spawnreap", 0, false},
    {"selfident", 0, false},
    {"imageprobe", 0, false},
    {"imagerecall", 42, false},
    {"guardcheck", 0, false},
    {"helloline", 0, false},
    {"strayref", -2, false},
    {"reapident", 0, false},
    {"dozecheck", 42, false},
    {"twinshare", 0, false},
    {"parkwake", 0, false},
    {"deepframe", 42, false},
    {"grant_frames", 0, true},
    {"unmapcheck", 0, false},
    {"unmapverify", -2, false},
    {"hogframes", -2, false},
    {"spawnquitflood", 42, true},
    {"spawnreapflood", 42, true},
    {"wreckmill", 10000, true},
    {"tumble", 0, true},
    {"tumblemix", 0, true},
    {"tumbletwo", 0, true},
};

static const char long_option[] = "-long";

static const int suite_failed = 0xDEAD;
static const int exec_failed = 0xBAD;

static bool long_mode;
static int current;

// Reports the entry as failed on the host log and the console and ends
// the run.
[[noreturn]] static void fail_entry(const char *format, const char *name, int value) {
    log_printf(format, name, value);
    printf(format, name, value);
    exit(suite_failed);
}

[[noreturn]] static void run_child(const char *name) {
    // exec only reads the name and the vector.
    char *program = const_cast<char *>(name);
    char *args[] = {program, nullptr};
    printf("Starting Child Test: %s\n", name);
    int r = exec(program, args);
    printf("Couldn't exec: %s (%d)\n", name, r);
    exit(exec_failed);
}

int main(int argc, char **argv) {
    printf("Testing Everything\n");
    const char *self = argc > 0 && argv[0] ? argv[0] : "suiterun";
    long_mode = argc > 1 && strcmp(argv[1], long_option) == 0;

    for (current = 0; current < int(sizeof suite / sizeof suite[0]); current++) {
        const suite_entry &entry = suite[current];
        if (entry.long_only && !long_mode) {
            printf("Skipping: %s (enable with %s %s)\n", entry.name, self, long_option);
            continue;
        }
        int pid = fork();
        if (pid == 0)
            run_child(entry.name);
        // The entry cannot run without a child; that is a failure of the
        // suite, not a status to compare.
        if (pid < 0)
            fail_entry("FAILED: %s (fork returned %d)\n", entry.name, pid);
        printf("Waiting for Child Test: %s (%d)\n", entry.name, pid);
        int status = 0;
        int reaped = wait(&status);
        // Without a reaped child the status word holds nothing to compare.
        if (reaped < 0)
            fail_entry("FAILED: %s (wait returned %d)\n", entry.name, reaped);
        if (status != entry.expected_status)
            fail_entry("FAILED: %s (%d)\n", entry.name, status);
        printf("PASSED: %s\n", entry.name);
    }
    exit(0);
}
