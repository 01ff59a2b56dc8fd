// probes [NAME...]: runs the kernel probes (or only those named), each in
// a child, and says of each whether it passed. Unlike the suite runner it
// goes on after a failure, so one run shows every broken promise the
// probes see; it ends with status 0 when every probe passed, 1 when one
// failed, 2 for a name that is no probe. Each probe writes its own
// verdict and notes to the host log.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syscall.h>

namespace {

struct probe_entry {
    const char *name;
    const char *checks;   // short enough for one console line after the name
};

const probe_entry probes[] = {
    {"probe_sleep", "sleep keeps the caller away while another thread runs"},
    {"probe_print", "print puts every byte on the console (the cursor shows it)"},
    {"probe_threads", "spawn_thread, yield, deschedule and make_runnable results"},
    {"probe_exec", "exec keeps arguments and id; wait fails without a child"},
};
const int probe_count = int(sizeof probes / sizeof probes[0]);

const int status_failed = 1;
const int status_usage = 2;

[[noreturn]] void run_child(const char *name) {
    char *program = const_cast<char *>(name);   // exec only reads them
    char *args[] = {program, nullptr};
    int r = exec(program, args);
    printf("Couldn't exec: %s (%d)\n", name, r);
    exit(status_failed);
}

// True when the probe ran in a child and ended with status 0.
bool run_probe(const probe_entry &probe) {
    printf("Probe: %s: %s\n", probe.name, probe.checks);
    int pid = fork();
    if (pid == 0) run_child(probe.name);
    if (pid < 0) {
        log_printf("FAILED: %s (fork returned %d)\n", probe.name, pid);
        printf("FAILED: %s (fork returned %d)\n", probe.name, pid);
        return false;
    }
    int status = 0;
    int reaped = wait(&status);
    if (reaped < 0 || status != 0) {
        const char *what = reaped < 0 ? "wait returned" : "status";
        int value = reaped < 0 ? reaped : status;
        log_printf("FAILED: %s (%s %d)\n", probe.name, what, value);
        printf("FAILED: %s (%s %d)\n", probe.name, what, value);
        return false;
    }
    printf("PASSED: %s\n", probe.name);
    return true;
}

const probe_entry *find_probe(const char *name) {
    for (const auto &probe : probes)
        if (strcmp(probe.name, name) == 0) return &probe;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (find_probe(argv[i])) continue;
        printf("probes: no probe named '%s'; the probes are:", argv[i]);
        for (const auto &probe : probes) printf(" %s", probe.name);
        printf("\n");
        return status_usage;
    }
    int failed = 0, ran = 0;
    for (const auto &probe : probes) {
        bool named = argc == 1;
        for (int i = 1; i < argc; i++) named = named || strcmp(argv[i], probe.name) == 0;
        if (!named) continue;
        ran++;
        if (!run_probe(probe)) failed++;
    }
    printf("Probes: %d passed, %d failed\n", ran - failed, failed);
    return failed == 0 ? 0 : status_failed;
}
