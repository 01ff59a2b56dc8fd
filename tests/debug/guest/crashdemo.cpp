// A program that crashes two calls deep, the way a user's first program
// does; the crash report tests build it with the SDK under several flags.
// The marked lines are what the report must name.
#include <stdio.h>
#include <string.h>

extern "C" void fault_at_entry();

namespace {

__attribute__((noinline)) void crash(int *target) {
    printf("about to crash\n");
    *target = 42;   // MARK crash line
}

__attribute__((noinline)) void run(int *target) {
    crash(target);   // MARK run calls crash
    printf("crash returned\n");
}

}  // namespace

// Faults on its first instruction, before any frame of its own exists.
__attribute__((naked)) void fault_at_entry() { asm("movl $1, 0"); }

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "entry") == 0) {
        fault_at_entry();   // MARK main calls fault_at_entry
        return 1;
    }
    run(nullptr);   // MARK main calls run
    return 0;
}
