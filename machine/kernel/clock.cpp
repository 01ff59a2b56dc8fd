// The clock: the virtual clock counts ticks in instructions and jumps
// ahead when every thread waits, the real clock follows the wall. Each
// tick delivers scheduled keys and wakes sleepers; while nothing can run,
// the idle wait polls the front end for typed keys.
#include <algorithm>
#include <chrono>
#include <optional>

#include "devices/key_schedule.h"
#include "devices/keyboard.h"
#include "kernel/kernel.h"

namespace d7e {

void Kernel::advance_clock(uint64_t instructions) {
    instructions_ += instructions;
    if (settings_.clock == ClockMode::Virtual) {
        tick_progress_ += instructions;
        if (tick_progress_ < kTickInstructions) return;
        tick_ += tick_progress_ / kTickInstructions;
        tick_progress_ %= kTickInstructions;
    } else {
        auto elapsed = std::chrono::steady_clock::now() - clock_origin_;
        uint64_t now = uint64_t(std::chrono::duration<double>(elapsed).count() * settings_.hz);
        now = outside_->real_tick(moment(), now);
        spin_.instructions += instructions;
        if (now <= tick_) return;
        tick_ = now;
        tick_passed();
    }
    keys_.deliver(tick_, keyboard_);
    serve_keyboard();
    if (tick_ >= next_wake_) wake_sleepers();
}

void Kernel::wake_sleepers() {
    next_wake_ = UINT64_MAX;
    for (auto &[tid, t] : threads_) {
        if (t->state != ThreadState::Blocked || t->wait != WaitReason::Sleep) continue;
        if (t->wake_tick <= tick_)
            wake(*t, 0);
        else
            next_wake_ = std::min(next_wake_, t->wake_tick);
    }
}

// Nothing can run: move the clock to the next thing that can happen, or
// tell that nothing can.
bool Kernel::idle_wait() {
    std::optional<uint64_t> next;
    if (next_wake_ != UINT64_MAX) next = next_wake_;
    bool readers = !key_readers_.empty();
    if (readers && keys_.next_due()) next = std::min(next.value_or(UINT64_MAX), *keys_.next_due());
    bool interactive = readers && outside_->interactive(moment(), frontend_.interactive());
    if (!next && !interactive) {
        // Waiting for keys that can no longer come is the end of a script,
        // not a hang.
        bool input_over = readers && outside_->input_ended(moment(), frontend_.input_ended());
        stop({input_over ? StopReason::Kind::InputEnded : StopReason::Kind::Blocked});
        return false;
    }
    if (settings_.clock == ClockMode::Virtual) {
        if (next && settings_.max_ticks && *next > settings_.max_ticks) {
            // The watchdog's limit comes first: stop there, waking nobody.
            tick_ = settings_.max_ticks + 1;
            return true;
        }
        if (next) {
            tick_ = std::max(tick_, *next);
            tick_progress_ = 0;
            keys_.deliver(tick_, keyboard_);
            serve_keyboard();
            if (tick_ >= next_wake_) wake_sleepers();
        } else {
            poll_frontend(50);
        }
        return true;
    }
    // The idle thread runs only while it can: asleep or reading a line, it
    // waits like any other thread.
    Thread *idle = thread(idle_tid_);
    if (idle && idle->state == ThreadState::Runnable) run_thread(*idle);
    int wait_ms = 10;
    if (next) {
        double seconds = double(*next > tick_ ? *next - tick_ : 0) / settings_.hz;
        wait_ms = std::clamp(int(seconds * 1000), 0, 10);
    }
    wait_on_host(wait_ms);
    return true;
}

void Kernel::wait_on_host(int wait_ms) {
    if (outside_->interactive(moment(), frontend_.interactive()))
        poll_frontend(wait_ms);
    else if (wait_ms > 0)
        outside_->idle_sleep(wait_ms);
    advance_clock(0);
}

bool Kernel::watchdog_expired() {
    if (settings_.max_ticks && tick_ > settings_.max_ticks) return true;
    return wall_time_is_up();
}

bool Kernel::wall_time_passed() const {
    if (settings_.timeout_seconds <= 0) return false;
    auto elapsed = std::chrono::steady_clock::now() - started_;
    return std::chrono::duration<double>(elapsed).count() > settings_.timeout_seconds;
}

bool Kernel::wall_time_is_up() const {
    if (settings_.timeout_seconds <= 0) return false;
    return outside_->wall_time_up(moment(), wall_time_passed());
}

bool Kernel::deadline_passed() {
    if (!wall_time_is_up()) return false;
    stop({StopReason::Kind::TimedOut});
    return true;
}

void Kernel::poll_frontend(int wait_ms) {
    last_poll_ = std::chrono::steady_clock::now();
    if (!outside_->poll(moment(), frontend_, keyboard_, wait_ms)) stop({StopReason::Kind::UserLeft});
    serve_keyboard();
}

}  // namespace d7e
