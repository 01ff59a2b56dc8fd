// What the SDK adds to the start and the end of a program. The runtime's
// program_entry stays the entry point (so a program's call chain ends in
// it as every store program's does); the SDK's link wraps two calls it
// makes:
//   install_autostack, right before main: the constructor lists run after
//     it, so a constructor may grow the stack as main may;
//   set_exit_status, on every way through exit (returning from main
//     included): the atexit functions, then the destructor list, run
//     first, once.
// abort, _Exit and panic end the task at once and run neither.
#include <stdlib.h>
#include <syscall.h>

typedef void (*list_function)(void);

// Laid out by the SDK's linker script.
extern "C" list_function __preinit_array_start[], __preinit_array_end[];
extern "C" list_function __init_array_start[], __init_array_end[];
extern "C" list_function __fini_array_start[], __fini_array_end[];

extern "C" void __real_install_autostack(void *stack_high, void *stack_low);
extern "C" int __real_set_exit_status(int status);

namespace {

constexpr int max_exit_functions = 32;
list_function exit_functions[max_exit_functions];
int exit_function_count;
bool ending;

void run_list(list_function *begin, list_function *end) {
    for (list_function *f = begin; f != end; f++) (*f)();
}

}  // namespace

extern "C" void __wrap_install_autostack(void *stack_high, void *stack_low) {
    __real_install_autostack(stack_high, stack_low);
    run_list(__preinit_array_start, __preinit_array_end);
    run_list(__init_array_start, __init_array_end);
}

extern "C" int __wrap_set_exit_status(int status) {
    if (!ending) {
        ending = true;
        while (exit_function_count > 0) exit_functions[--exit_function_count]();
        for (list_function *f = __fini_array_end; f != __fini_array_start;) (*--f)();
    }
    return __real_set_exit_status(status);
}

extern "C" int atexit(void (*function)(void)) noexcept {
    if (exit_function_count == max_exit_functions) return -1;
    exit_functions[exit_function_count++] = function;
    return 0;
}

extern "C" void _Exit(int status) noexcept {
    exit_task(status);
    __builtin_trap();
}
