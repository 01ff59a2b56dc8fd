// Probes of single kernel faults that the kernel tests only see from far
// away. Modes:
//   read ADDR    log "read ADDR = VALUE", exit 0 (a sound kernel kills it)
//   write ADDR   store 1, log "wrote ADDR", exit 0 (likewise)
//   spin         store to 0x500000 forever
//   reapexec     fork; the child execs "faultprobe selfid"; log
//                "forked F reaped R status S", exit 0
//   execself     exec "faultprobe selfid" in this very task
//   selfid       exit with the own thread id
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syscall.h>

namespace {

char kName[] = "faultprobe";
char kSelfid[] = "selfid";

volatile int *address(const char *text) { return (volatile int *)strtol(text, nullptr, 0); }

int exec_selfid() {
    char *args[] = {kName, kSelfid, nullptr};
    return exec(kName, args);
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "read") == 0 && argc > 2) {
        int value = *address(argv[2]);
        log_printf("read %s = %d", argv[2], value);
        return 0;
    }
    if (strcmp(mode, "write") == 0 && argc > 2) {
        *address(argv[2]) = 1;
        log_printf("wrote %s", argv[2]);
        return 0;
    }
    if (strcmp(mode, "spin") == 0) {
        for (;;) *(volatile int *)0x500000 = 1;
    }
    if (strcmp(mode, "reapexec") == 0) {
        int pid = fork();
        if (pid == 0) exit(exec_selfid() - 1000);
        int status = 0;
        int reaped = wait(&status);
        log_printf("forked %d reaped %d status %d", pid, reaped, status);
        return 0;
    }
    if (strcmp(mode, "execself") == 0) return exec_selfid() - 1000;
    if (strcmp(mode, "selfid") == 0) return gettid();
    return 99;
}
