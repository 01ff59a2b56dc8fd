// Resting the host while a program waits by spinning. Under the real
// clock a thread may wait for a key by polling memory that another thread
// fills from getchar (the game does at "Play again?"): to the machine that
// is a thread running flat out, and the host would burn a processor on
// it. Once a key has been awaited for a few whole ticks in which no thread
// made a single system call, each tick runs a virtual tick's worth of
// instructions and the machine then waits on the host for a key or the
// next tick. The program sees the same keys at the same ticks; only the
// instructions run per tick fall, which the real clock never promised.
// The virtual clock never rests, so its runs stay exactly repeatable.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "devices/keyboard.h"
#include "kernel/kernel.h"

namespace d7e {

namespace {

// Whole ticks without a system call, a key awaited, before the machine
// rests: one tick alone could be a long computation that just started.
constexpr unsigned kQuietTicksBeforeRest = 2;

}  // namespace

bool Kernel::key_awaited() {
    if (keyboard_.has_key()) return false;
    return std::any_of(key_readers_.begin(), key_readers_.end(), [this](int tid) {
        Thread *t = thread(tid);
        return t && t->state == ThreadState::Blocked &&
               (t->wait == WaitReason::Key || t->wait == WaitReason::Line);
    });
}

void Kernel::tick_passed() {
    bool quiet = spin_.calls == 0 && spin_.instructions > 0 && key_awaited();
    spin_.quiet_ticks = quiet ? spin_.quiet_ticks + 1 : 0;
    spin_.calls = 0;
    spin_.instructions = 0;
}

bool Kernel::rest_while_spinning() {
    if (settings_.clock != ClockMode::Real || spin_.quiet_ticks < kQuietTicksBeforeRest ||
        spin_.instructions < kTickInstructions || !key_awaited())
        return false;
    auto next_tick = clock_origin_ + std::chrono::duration<double>(double(tick_ + 1) / settings_.hz);
    auto left = std::chrono::duration<double, std::milli>(next_tick - std::chrono::steady_clock::now());
    wait_on_host(std::clamp(int(std::ceil(left.count())), 1, 10));
    return true;
}

}  // namespace d7e
