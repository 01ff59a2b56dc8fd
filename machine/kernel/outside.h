// What the kernel takes from outside the machine: every question whose
// answer depends on the wall clock, on a person or on a pipe. Everything
// else a run does follows from the command line, the store and these
// answers, so a run that gets the same answers does the same thing, which
// is what recording and replaying rely on (replay/). The live answers
// come from the host and the front end; a recorder writes them down as
// they are given, a replayer gives the recorded ones instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "devices/keyboard.h"
#include "devices/operator.h"

namespace d7e {

// Where in the run a question is asked: the guest instructions run so far
// and the clock's tick then.
struct Moment {
    uint64_t instructions = 0;
    uint64_t tick = 0;
};

class Outside {
public:
    virtual ~Outside() = default;
    // The real clock's tick now; live is what the wall clock says.
    virtual uint64_t real_tick(const Moment &at, uint64_t live) = 0;
    // Whether the front end is due a look (10 ms since the last one).
    virtual bool poll_due(const Moment &at, bool live) = 0;
    // Whether --timeout has passed.
    virtual bool wall_time_up(const Moment &at, bool live) = 0;
    // The front end's answers to Operator::interactive and input_ended.
    virtual bool interactive(const Moment &at, bool live) = 0;
    virtual bool input_ended(const Moment &at, bool live) = 0;
    // Operator::poll: keys typed go into keyboard; false: stop.
    virtual bool poll(const Moment &at, Operator &op, Keyboard &keyboard, int wait_ms) = 0;
    // The machine has nothing to do for ms milliseconds (no front end to wait on).
    virtual void idle_sleep(int ms) = 0;
    // The front end's look while a debugger holds the machine: no part of
    // the run (nothing runs), so no answer of it is counted or recorded.
    virtual bool poll_while_held(Operator &op, Keyboard &keyboard) { return op.poll(keyboard, 0); }
    // The simulation host typed a scripted line.
    virtual void script_line(const Moment &at, const std::string &line) = 0;
};

// The answers as they come.
class LiveOutside : public Outside {
public:
    uint64_t real_tick(const Moment &, uint64_t live) override { return live; }
    bool poll_due(const Moment &, bool live) override { return live; }
    bool wall_time_up(const Moment &, bool live) override { return live; }
    bool interactive(const Moment &, bool live) override { return live; }
    bool input_ended(const Moment &, bool live) override { return live; }
    bool poll(const Moment &, Operator &op, Keyboard &keyboard, int wait_ms) override {
        return op.poll(keyboard, wait_ms);
    }
    void idle_sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void script_line(const Moment &, const std::string &) override {}
};

}  // namespace d7e
