// panic on a kernel whose exit_task comes back: linked with
// --wrap=exit_task, so the runtime's call lands here, is logged and
// returns. What follows in panic decides how the task ends.
#include <stdio.h>
#include <stdlib.h>

extern "C" int __wrap_exit_task(int status) {
    log_printf("exit_task(%d) returned", status);
    return -1;
}

int main() { panic("giving up"); }
