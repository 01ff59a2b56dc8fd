// Stack growth seen from the program, one scenario per mode. The entry
// point records the initial stack bounds (stack_entry.S); the program logs
// its stack bottom so that the host test can match the grants it sees in
// the system-call trace. Stores below the stack go straight through a
// pointer: to the handler they are the same not-present faults that a
// deep frame makes.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <autostack.h>
#include <syscall.h>

extern "C" uint32_t initial_stack_high, initial_stack_low;
uint32_t initial_stack_high, initial_stack_low;

namespace {

constexpr uint32_t page = 4096;
constexpr uint32_t limit = 0x1000000;

// Hides the address from the optimiser so the store really happens.
volatile char *at(uint32_t address) {
    asm("" : "+r"(address));
    return (volatile char *)address;
}

bool touch(uint32_t address, char value) {
    *at(address) = value;
    return *at(address) == value;
}

int result(bool ok, const char *what) {
    log_printf("%s %s", ok ? "ok" : "FAIL", what);
    return ok ? 0 : 1;
}

// Each level keeps a kilobyte on the stack, so the descent crosses a page
// every four calls and faults one page at a time; returns the number of
// frames whose contents did not survive.
int descend(int depth) {
    volatile char frame[1024];
    frame[0] = (char)depth;
    frame[1023] = (char)(depth >> 8);
    int below = depth > 0 ? descend(depth - 1) : 0;
    bool intact = frame[0] == (char)depth && frame[1023] == (char)(depth >> 8);
    return below + (intact ? 0 : 1);
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    uint32_t low = initial_stack_low;
    log_printf("stack %#x-%#x", low, initial_stack_high);

    if (strcmp(mode, "onebelow") == 0) return result(touch(low - 1, 0x5a), "one byte below");
    if (strcmp(mode, "deep64k") == 0) {
        bool ok = touch(low - 16 * page, 1);
        for (uint32_t p = low - 16 * page; p < low; p += page) ok = ok && touch(p + 7, 2);
        return result(ok, "64 KiB below");
    }
    if (strcmp(mode, "again") == 0) {
        bool ok = touch(low - 1, 3);
        ok = ok && touch(low - page - 16 * page, 4);
        ok = ok && *at(low - 1) == 3;
        return result(ok, "two growths");
    }
    if (strcmp(mode, "limit") == 0) return result(touch(low - limit, 5), "16 MiB below");
    if (strcmp(mode, "toofar") == 0) touch(low - limit - page, 6);
    if (strcmp(mode, "wild") == 0) touch(0x40000123, 7);
    if (strcmp(mode, "above") == 0) touch(initial_stack_high + 0x10, 8);
    if (strcmp(mode, "readonly") == 0) touch((uint32_t)(uintptr_t)&main, 9);
    if (strcmp(mode, "divide") == 0) {
        volatile int zero = 0, numerator = 100;
        log_printf("quotient %d", numerator / zero);
    }
    if (strcmp(mode, "recurse") == 0) return result(descend(512) == 0, "512 KiB of frames");
    if (strcmp(mode, "zerogap") == 0) {
        bool ok = touch(low - 16 * page, 1);
        ok = ok && remove_pages((void *)(uintptr_t)(low - 16 * page)) == 0;
        log_printf("%s removed", ok ? "ok" : "FAIL");
        touch(low - 16 * page + 100, 2);
    }
    // The handler called as the kernel never would, with a null argument.
    if (strcmp(mode, "nullureg") == 0) autostack_handler((void *)(uintptr_t)initial_stack_high, nullptr);
    if (strcmp(mode, "nullarg") == 0) {
        ureg_t record{};
        autostack_handler(nullptr, &record);
    }
    if (strcmp(mode, "main") == 0) return result(true, "main ran");
    log_printf("still running after %s", mode);
    return 99;
}
