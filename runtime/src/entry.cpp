// Program start-up and the runtime's two exits, exit and panic.
#include <autostack.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>

extern "C" int main(int argc, char **argv);

// The kernel enters here with argc, argv and the bounds of the initial
// stack laid out as the arguments of a call.
extern "C" __attribute__((section(".text.entry"), noreturn, used))
void program_entry(int argc, char **argv, void *stack_high, void *stack_low) {
    install_autostack(stack_high, stack_low);
    exit(main(argc, argv));
}

// If the kernel ever lets one of these calls come back, the invalid
// instruction hands the task to the kernel's fault handling rather than
// letting it run on. Nothing else may follow exit_task: ending the thread
// instead would end the task with the status it had, 0 by default, and
// report a panic as success.
extern "C" void exit(int status) {
    set_exit_status(status);
    exit_thread();
    __builtin_trap();
}

extern "C" void panic(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vlog_printf(fmt, args);
    va_end(args);

    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    printf("\n");

    exit_task(-4);
    __builtin_trap();
}
