// probe_threads: the thread calls keep the results their callers rely on,
// each checked with a bounded wait, so a broken promise shows as a FAIL
// verdict naming it instead of a hang:
//   - spawn_thread returns 0 in the new thread and the new thread's id
//     (what gettid says there, not the creator's) in the creator, and the
//     new thread starts on the creator's stack pointer;
//   - yield to a thread that is descheduled is refused;
//   - deschedule keeps the caller off the processor until make_runnable,
//     and make_runnable of a descheduled thread succeeds and wakes it.
#include <report.h>
#include <syscall.h>

#include "probe_check.h"

const char *report_label = "probe_threads:";

extern "C" int start_second_thread(void (*fn)(void), void *stack_top);

// What the new thread of spawn_observed writes down (see spawn_observed.S).
struct spawn_record {
    unsigned creator_esp;
    int creator_tid;
    int new_result;
    unsigned new_esp;
    int new_tid;
    int new_done;
};

extern "C" int spawn_observed(volatile spawn_record *record);

namespace {

const int kTries = 1000;   // yields to wait for another thread's step

volatile spawn_record spawned;

// Gives the processor away until flag is set or kTries yields passed;
// true when it was set.
bool yield_until(volatile int &flag, int tid) {
    for (int i = 0; i < kTries && !flag; i++)
        if (yield(tid) != 0) yield(-1);
    return flag != 0;
}

void check_spawn(void) {
    spawned.creator_tid = gettid();
    int r = spawn_observed(&spawned);
    if (!probe_expect(r > 0, "spawn_thread failed in its creator: %d", r)) return;
    if (!probe_expect(yield_until(spawned.new_done, r),
                      "the new thread did not run within %d yields", kTries)) {
        return;
    }
    probe_expect(spawned.new_result == 0, "spawn_thread returned %d in the new thread, not 0",
                 spawned.new_result);
    probe_expect(spawned.new_tid == r,
                 "spawn_thread told its creator %d, but the new thread's id is %d", r,
                 spawned.new_tid);
    probe_expect(spawned.new_tid != spawned.creator_tid,
                 "the new thread has its creator's id %d", spawned.new_tid);
    probe_expect(spawned.new_esp == spawned.creator_esp,
                 "the new thread started with %%esp 0x%x, its creator trapped with 0x%x",
                 spawned.new_esp, spawned.creator_esp);
}

volatile int parking;   // set just before the sleeper deschedules
volatile int woken;     // set once deschedule returned
volatile int park_result;
alignas(16) char parker_stack[4096];

void park(void) {
    int reject = 0;
    parking = 1;
    park_result = deschedule(&reject);
    woken = 1;
    exit_thread();
}

void check_deschedule(void) {
    int tid = start_second_thread(park, parker_stack + sizeof parker_stack);
    if (!probe_expect(tid > 0, "spawn_thread failed: %d", tid)) return;
    if (!probe_expect(yield_until(parking, tid), "the second thread did not run within %d yields",
                      kTries)) {
        return;
    }
    // It deschedules at its next step: the first refused yield shows it.
    int refused = 0;
    for (int i = 0; i < kTries && !woken && !refused; i++) refused = yield(tid) != 0;
    probe_expect(refused || woken, "yield to a descheduled thread succeeded %d times", kTries);
    probe_expect(!woken, "deschedule returned %d before make_runnable", park_result);
    int r = make_runnable(tid);
    probe_expect(r == 0, "make_runnable of a descheduled thread returned %d", r);
    if (!probe_expect(yield_until(woken, tid), "make_runnable did not wake the thread within %d "
                      "yields", kTries)) {
        return;
    }
    probe_expect(park_result == 0, "deschedule returned %d after make_runnable", park_result);
}

}  // namespace

int main(int, char **) {
    probe_begin();
    check_spawn();
    // The second check needs a thread that starts as spawn_thread promises.
    if (probe_failures() == 0) check_deschedule();
    probe_finish();
}
