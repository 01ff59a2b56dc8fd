// Temporary start-up until the runtime is complete.
#include <syscall.h>
extern "C" int main(int, char **);
extern "C" __attribute__((section(".text.entry"), noreturn))
void program_entry(int argc, char **argv, void *, void *) {
    set_exit_status(main(argc, argv));
    exit_thread();
    for (;;) {}
}
