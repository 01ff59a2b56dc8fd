#include "replay/replayer.h"

#include <algorithm>

namespace d7e {

namespace {

std::string where(const Moment &at) {
    return "instruction " + std::to_string(at.instructions) + " (tick " + std::to_string(at.tick) + ")";
}

std::string where(const Record &r) { return where(Moment{r.instructions, r.tick}); }

}  // namespace

ReplayingOutside::ReplayingOutside(const Recording &recording, Operator &display, bool recorded_pace,
                                   bool then_live)
    : recording_(recording), display_(display), paced_(recorded_pace), then_live_(then_live) {
    const std::vector<Record> &r = recording_.records;
    live_from_ = r.size() - 1;
    while (live_from_ > 0) {
        const Record &before = r[live_from_ - 1];
        bool keys = before.kind == Record::Kind::Poll && !before.text.empty();
        if (keys || before.instructions != r.back().instructions || before.kind == Record::Kind::ScriptLine) break;
        --live_from_;
    }
}

// The question at which the recorded run stopped: the end, or the first
// of the answers just before it that stopped it: those after which no
// guest instruction ran and no key came (a poll that said stop, the
// timeout, the input's end, a look at the front end).
bool ReplayingOutside::reached_the_stop(const Record &next, uint64_t question) const {
    return next_ >= live_from_ && question >= next.question;
}

void ReplayingOutside::diverge(const Moment &at, const std::string &what) {
    if (divergence_.empty()) divergence_ = "at " + where(at) + ": " + what;
}

// The record answering this question, or null when the recorded answer
// was the one a replay gives by itself.
const Record *ReplayingOutside::take(Record::Kind kind, const Moment &at) {
    uint64_t question = questions_++;
    if (!divergence_.empty() || live_) return nullptr;
    const Record &next = recording_.records[next_];
    if (then_live_ && reached_the_stop(next, question)) {
        live_ = true;
        return nullptr;
    }
    // Instruction counts and ticks only grow: a run already past the
    // moment the record was asked at can never reach it (a damaged file
    // would leave the replay idling towards it for ever).
    bool passed = at.instructions > next.instructions || at.tick > next.tick;
    if (next.kind == Record::Kind::End) {
        if (question >= next.question || passed)
            diverge(at, "the run goes on past the end of the recording, which stopped at " + where(next));
        return nullptr;
    }
    if (passed) {
        diverge(at, std::string("the run went past ") + where(next) + ", where the recording has " +
                        record_kind_name(next.kind));
        return nullptr;
    }
    if (next.question > question) return nullptr;
    if (next.kind != kind) {
        diverge(at, std::string("the run asks for ") + record_kind_name(kind) + " where the recording has " +
                        record_kind_name(next.kind) + " (at " + where(next) + ")");
        return nullptr;
    }
    if (next.instructions != at.instructions) {
        diverge(at, std::string("the run asks for ") + record_kind_name(kind) + " here; the recording asked at " +
                        where(next));
        return nullptr;
    }
    ++next_;
    if (paced_) keep_pace(next);
    return &next;
}

// Waits until the record's wall time has come, showing the run meanwhile.
void ReplayingOutside::keep_pace(const Record &r) {
    // A wall time beyond any run (a damaged file) must not overflow the clock.
    constexpr uint64_t kLongestWallMs = uint64_t(1) << 40;
    auto due = started_ + std::chrono::milliseconds(std::min(r.wall_ms, kLongestWallMs));
    while (!own_stop_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        Keyboard ignored;
        if (!display_.poll(ignored, int(std::min<int64_t>(left.count(), 20)))) own_stop_ = true;
    }
}

uint64_t ReplayingOutside::real_tick(const Moment &at, uint64_t live) {
    if (const Record *r = take(Record::Kind::RealTick, at)) tick_ = r->value;
    if (!live_) return tick_;
    // Live, the clock goes on from the recorded tick as the wall goes on.
    if (!live_clock_started_) {
        live_clock_started_ = true;
        live_tick_base_ = tick_;
        live_clock_base_ = live;
    }
    return live_tick_base_ + (live - std::min(live, live_clock_base_));
}

bool ReplayingOutside::poll_due(const Moment &at, bool live) {
    bool due = take(Record::Kind::PollDue, at) != nullptr;
    if (live_) return live;
    return due || own_stop_ || !divergence_.empty();
}

bool ReplayingOutside::wall_time_up(const Moment &at, bool live) {
    bool up = take(Record::Kind::WallTimeUp, at) != nullptr;
    return live_ ? live : up;
}

bool ReplayingOutside::interactive(const Moment &at, bool live) {
    if (const Record *r = take(Record::Kind::Interactive, at)) interactive_ = r->value != 0;
    return live_ ? live : interactive_;
}

bool ReplayingOutside::input_ended(const Moment &at, bool live) {
    if (const Record *r = take(Record::Kind::InputEnded, at)) input_ended_ = r->value != 0;
    return live_ ? live : input_ended_;
}

bool ReplayingOutside::poll(const Moment &at, Operator &op, Keyboard &keyboard, int wait_ms) {
    if (!own_stop_ && !live_) {
        Keyboard ignored;
        if (!display_.poll(ignored, 0)) own_stop_ = true;
    }
    if (own_stop_ || !divergence_.empty()) return false;
    const Record *r = take(Record::Kind::Poll, at);
    if (live_) return op.poll(keyboard, wait_ms);
    if (!r) return divergence_.empty();
    for (char key : r->text) keyboard.push(uint8_t(key));
    return r->value == 1;
}

bool ReplayingOutside::poll_while_held(Operator &op, Keyboard &keyboard) {
    if (live_) return op.poll(keyboard, 0);
    Keyboard ignored;
    if (!own_stop_ && !display_.poll(ignored, 0)) own_stop_ = true;
    return !own_stop_;
}

void ReplayingOutside::script_line(const Moment &at, const std::string &line) {
    const Record *r = take(Record::Kind::ScriptLine, at);
    if (!divergence_.empty() || live_) return;
    if (!r)
        diverge(at, "the simulation host typed the line \"" + line + "\", which the recording does not have here");
    else if (r->text != line)
        diverge(at, "the simulation host typed \"" + line + "\" where the recording has \"" + r->text + "\"");
}

std::optional<RecordEnd> ReplayingOutside::check_end(const Moment &at, uint32_t stop_kind) {
    if (own_stop_ || !divergence_.empty()) return std::nullopt;
    const Record &end = recording_.records[next_];
    if (end.kind != Record::Kind::End) {
        diverge(at, "the run stopped before the end of the recording, which goes on to " +
                        where(recording_.records.back()));
        return std::nullopt;
    }
    RecordEnd recorded = RecordEnd::unpack(end.value);
    if (end.question != questions_ || end.instructions != at.instructions || recorded.stop_kind != stop_kind) {
        diverge(at, "the run stopped here, the recording stopped at " + where(end) +
                        (recorded.stop_kind != stop_kind ? " for another reason" : ""));
        return std::nullopt;
    }
    return recorded;
}

}  // namespace d7e
