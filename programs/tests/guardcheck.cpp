// guardcheck: reads and writes that the kernel must not allow, each tried
// in a child of its own: unmapped memory at 0x500000, the read-only string
// "constant" (alone on a read-only page, see guardcheck.S) and the code of
// main. A child whose access goes through writes the failing end line; the
// parent checks that every child was killed by the kernel.
#include <report.h>
#include <stdint.h>
#include <stdlib.h>
#include <syscall.h>

const char *report_label = "guardcheck:";

// guardcheck.S: the read-only page that holds "constant" and nothing else.
extern "C" const char guard_constant[];

// The status the kernel reports for a task it killed after a fault.
static const int kKilledStatus = -2;

static volatile int *const kUnmapped = (volatile int *)0x500000;

// The source lines named in the error lines of each probe.
struct ProbeLines {
    int fork_line;
    int wait_line;
    int status_line;
    const char *wait_text;
    const char *status_text;
};

static const ProbeLines kWriteLines = {23, 32, 33, "(wait(&status) == pid)", "(status == -2)"};
static const ProbeLines kReadLines = {42, 51, 52, "wait(&status) == pid", "status == -2"};

enum Access { READ, WRITE };

// In the child: the access must kill it. Coming back is the failure.
static __attribute__((noreturn)) void touch(Access access, volatile int *address) {
    if (access == WRITE) {
        *address = 42;
        report_finish(FAIL);
        exit(0);
    }
    int value = *address;
    report_finish(FAIL);
    exit(value);
}

// A check that fails sends -1 to report_check, which writes the error
// line and the failing end line and ends the test with -1.
static int failed_unless(bool holds) { return holds ? 0 : -1; }

static void probe(Access access, volatile int *address) {
    const ProbeLines &lines = access == WRITE ? kWriteLines : kReadLines;
    int pid = fork();
    report_check("(pid = fork())", lines.fork_line, pid);
    if (pid == 0) touch(access, address);

    int status = 0;
    int reaped = wait(&status);
    report_check(lines.wait_text, lines.wait_line, failed_unless(reaped == pid));
    report_check(lines.status_text, lines.status_line, failed_unless(status == kKilledStatus));
}

int main(int argc, char **argv) {
    report_begin(COMPLETE);
    probe(READ, kUnmapped);
    probe(WRITE, kUnmapped);
    probe(WRITE, (volatile int *)guard_constant);
    probe(WRITE, (volatile int *)(uintptr_t)&main);
    report_finish(SUCCESS);
    exit(0);
}
