// The outside of a recorded run, given again: each question the kernel
// asks gets the recorded answer, so the run does what the recorded one
// did. Each record must come at the same question, of the same kind, at
// the same instruction count; the first one that does not is a
// divergence, which stops the run (the kernel's next look at the front
// end says stop) and names what differed and where. The front end of the
// replay only shows the run: keys typed there go nowhere, except the key
// that leaves. At the recorded pace the real clock's ticks come at the
// wall times they came at when recorded; otherwise as fast as possible.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "kernel/outside.h"
#include "replay/record_file.h"

namespace d7e {

class ReplayingOutside : public Outside {
public:
    // display is the replay's own front end. With then_live, the run does
    // not stop where the recorded one stopped: from that question on it
    // takes the live answers (--restore), the real clock going on from
    // the recorded tick.
    ReplayingOutside(const Recording &recording, Operator &display, bool recorded_pace, bool then_live = false);

    uint64_t real_tick(const Moment &at, uint64_t live) override;
    bool poll_due(const Moment &at, bool live) override;
    bool wall_time_up(const Moment &at, bool live) override;
    bool interactive(const Moment &at, bool live) override;
    bool input_ended(const Moment &at, bool live) override;
    bool poll(const Moment &at, Operator &op, Keyboard &keyboard, int wait_ms) override;
    void idle_sleep(int ms) override {
        if (live_) outside_.idle_sleep(ms);
    }
    void script_line(const Moment &at, const std::string &line) override;
    // Shows the run; keys typed go nowhere, as in the rest of a replay.
    bool poll_while_held(Operator &op, Keyboard &keyboard) override;

    // Empty while the run follows the recording; then what differed.
    const std::string &divergence() const { return divergence_; }
    // Whether the run has gone past the recording and takes live answers.
    bool live() const { return live_; }
    // Whether the replay's own front end stopped it (the person left).
    bool stopped_by_display() const { return own_stop_; }
    // The run has stopped, with the kernel's stop kind: the recorded end,
    // or nullopt and a divergence when the recorded run stopped elsewhere
    // or otherwise.
    std::optional<RecordEnd> check_end(const Moment &at, uint32_t stop_kind);

private:
    const Record *take(Record::Kind kind, const Moment &at);
    bool reached_the_stop(const Record &next, uint64_t question) const;
    void diverge(const Moment &at, const std::string &what);
    void keep_pace(const Record &r);

    const Recording &recording_;
    Operator &display_;
    const bool paced_;
    const bool then_live_;
    size_t live_from_ = 0;   // the record from which a restored run takes live answers
    bool live_ = false;
    uint64_t live_tick_base_ = 0, live_clock_base_ = 0;
    bool live_clock_started_ = false;
    LiveOutside outside_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    size_t next_ = 0;
    uint64_t questions_ = 0;
    uint64_t tick_ = 0;
    bool interactive_ = false, input_ended_ = false;
    bool own_stop_ = false;
    std::string divergence_;
};

}  // namespace d7e
