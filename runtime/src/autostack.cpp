// Automatic stack growth. A software-exception handler, installed before
// main, serves not-present page faults up to 16 MiB below the stack's
// bottom by mapping the whole gap in one grant and resuming the faulting
// instruction. Every other exception, and every fault it will not serve,
// goes back to the kernel with no handler installed.
#define ASSERT_SOURCE_PATH "user/libautostack/autostack"
#include <assert.h>
#include <autostack.h>
#include <d7e/layout.h>
#include <stdint.h>
#include <stdio.h>
#include <syscall.h>

// The page size as the assertion texts spell it; the same as D7E_PAGE_SIZE.
#define PAGE_SIZE 0x0001000
static_assert(PAGE_SIZE == D7E_PAGE_SIZE, "the page size of <d7e/layout.h>");
#define PAGE_ALIGNED(x) ((uint32_t)(x) == ((uint32_t)(x) & ((uint32_t) ~((uint32_t) (PAGE_SIZE-1)))))

namespace {

constexpr uint32_t not_present_page_fault = D7E_EXC_PAGE_FAULT;

const char too_far_text[] = "Trying to access memory too far from top of the stack (size: %ldmb). "
                            "Do you have a wild pointer? (%#x)";
const char cannot_expand_text[] = "Couldn't expand stack (size: %ldmb). "
                                  "Do you have a wild pointer? (%#x)";

// The handler runs here, on the faulting thread, with no memory of its own.
alignas(16) char exception_stack[PAGE_SIZE];
char *const exceptionStackHigh = exception_stack + sizeof exception_stack;

}  // namespace

// The lowest byte of the mapped stack; it only ever moves down.
static uint32_t stack_low;

extern "C" void install_autostack(void *stack_high, void *stack_low) {
    assert(PAGE_ALIGNED(stack_low));
    ::stack_low = (uint32_t)stack_low;
    if (swexn(exceptionStackHigh, autostack_handler, exceptionStackHigh, nullptr) != 0)
        panic("Couldn't install autostack handler");
}

extern "C" void autostack_handler(void *exceptionStackHigh, ureg_t *ureg) {
    assert(exceptionStackHigh != ((void *)0));
    assert(ureg != ((void *)0));

    if (ureg->cause == not_present_page_fault && (ureg->error_code & D7E_PF_PRESENT) == 0) {
        uint32_t fault_page = ureg->cr2 & ~(uint32_t)(PAGE_SIZE - 1);
        // A fault above the bottom's page wraps to a size above the limit.
        uint32_t allocationSize = stack_low - fault_page;
        assert(PAGE_ALIGNED((char*)allocationSize));

        if (allocationSize > AUTOSTACK_LIMIT) {
            log_printf(too_far_text, allocationSize >> 20, ureg->cr2);
        } else if (allocationSize == 0) {
            // The page at the bottom itself has been unmapped: what it held
            // is gone, so mapping a fresh page would only hide the loss.
            log_printf(cannot_expand_text, allocationSize >> 20, ureg->cr2);
        } else if (grant_frames((void *)fault_page, (int)allocationSize) != 0) {
            log_printf(cannot_expand_text, allocationSize >> 20, ureg->cr2);
        } else {
            stack_low = fault_page;
            int r = swexn(exceptionStackHigh, autostack_handler, exceptionStackHigh, ureg);
            panic("Unable to re-register swexn handler: %d", r);
        }
    }

    // No handler: the instruction faults again and the kernel deals with it.
    swexn(nullptr, nullptr, nullptr, ureg);
    panic("Clearly something is very wrong");
}
