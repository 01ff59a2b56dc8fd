// The outside as it is, written down: every answer the run takes from
// outside goes into the record file with the question's number, the
// instruction count and tick it was asked at, and the wall time. Only
// answers that a replay could not tell by itself are written: a tick that
// changed, a look at the front end that was due, keys that came.
#pragma once

#include <chrono>

#include "kernel/outside.h"
#include "replay/record_file.h"

namespace d7e {

class RecordingOutside : public Outside {
public:
    explicit RecordingOutside(RecordWriter &writer);

    uint64_t real_tick(const Moment &at, uint64_t live) override;
    bool poll_due(const Moment &at, bool live) override;
    bool wall_time_up(const Moment &at, bool live) override;
    bool interactive(const Moment &at, bool live) override;
    bool input_ended(const Moment &at, bool live) override;
    bool poll(const Moment &at, Operator &op, Keyboard &keyboard, int wait_ms) override;
    void idle_sleep(int ms) override { live_.idle_sleep(ms); }
    void script_line(const Moment &at, const std::string &line) override;

    // The run is over: the End record and the end mark. False when the
    // file could not be written completely.
    bool finish(const Moment &at, const RecordEnd &end);

private:
    Record make(Record::Kind kind, const Moment &at, uint64_t value = 0);
    bool changed(Record::Kind kind, const Moment &at, int &last, bool live);

    RecordWriter &writer_;
    LiveOutside live_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    uint64_t questions_ = 0;
    uint64_t last_tick_ = 0;
    int last_interactive_ = -1, last_input_ended_ = -1;   // -1: not asked yet
};

}  // namespace d7e
