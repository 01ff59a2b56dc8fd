// probe_sleep: sleep must keep the caller away for the ticks it asked for.
// A second thread of this task counts as fast as it can while the first
// sleeps; its count measures how long the sleep lasted in the work the
// processor did meanwhile, without asking the kernel's clock, which a
// broken kernel might get wrong as well.
//
//   - While the first thread sleeps it cannot run, so the processor has
//     nothing to run in this task but the counter: the count must grow
//     during every sleep. A sleep that returns at once, without giving the
//     processor away, leaves it standing.
//   - A sleep of kLongTicks (80) must let the counter count at least one
//     and a half times as much as one of kShortTicks (20): the short one
//     ends at most a time slice after its ticks, the long one no earlier
//     than its own, so this holds on any kernel whose time slice is
//     shorter than 30 ticks. A sleep that ends early by some ticks (after
//     one tick, say) makes the two alike.
#include <report.h>
#include <syscall.h>

#include "probe_check.h"

const char *report_label = "probe_sleep:";

extern "C" int start_second_thread(void (*fn)(void), void *stack_top);

namespace {

const int kShortTicks = 20;
const int kLongTicks = 80;
const int kRounds = 5;
const int kStartTries = 1000;

volatile unsigned counted;    // the counter's work so far
volatile int counter_running;
volatile int counter_stop;

alignas(16) char counter_stack[4096];

// The counter: counts without a system call, so only the timer takes the
// processor from it, until told to stop.
void count(void) {
    counter_running = 1;
    while (!counter_stop) counted = counted + 1;
    exit_thread();
}

unsigned counted_while_asleep(int ticks) {
    unsigned before = counted;
    sleep(ticks);
    return counted - before;
}

}  // namespace

int main(int, char **) {
    probe_begin();
    int counter = start_second_thread(count, counter_stack + sizeof counter_stack);
    if (!probe_expect(counter > 0, "spawn_thread failed: %d", counter)) probe_finish();
    for (int i = 0; i < kStartTries && !counter_running; i++) yield(counter);
    if (!probe_expect(counter_running, "the counter thread did not start in %d yields to it",
                      kStartTries)) {
        probe_finish();
    }

    for (int round = 0; round < kRounds; round++) {
        unsigned n = counted_while_asleep(kShortTicks);
        probe_expect(n > 0,
                     "sleep(%d) returned before the other thread of the task ran at all: "
                     "it cannot have slept",
                     kShortTicks);
    }
    unsigned short_count = counted_while_asleep(kShortTicks);
    unsigned long_count = counted_while_asleep(kLongTicks);
    probe_expect(2ull * long_count > 3ull * short_count,
                 "the other thread counted %u during sleep(%d) but %u during sleep(%d): "
                 "the longer sleep ended early",
                 long_count, kLongTicks, short_count, kShortTicks);

    counter_stop = 1;
    probe_finish();
}
