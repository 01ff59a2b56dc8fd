/*
 * Passes the live answers through to the run unchanged and writes down those that carry news. Each
 * question takes a number from one shared counter, written or not, so the gaps between records
 * show how many questions went by without one. The record is made before the counter moves, and
 * finish() comes last because it closes the file.
 */
#include "replay/recorder.h"

namespace d7e {

RecordingOutside::RecordingOutside(RecordWriter &writer) : writer_(writer) {}

// A record of the question being asked now; the question count moves on
// whether or not it is written.
Record RecordingOutside::make(Record::Kind kind, const Moment &at, uint64_t value) {
    Record r;
    r.kind = kind;
    r.question = questions_;
    r.instructions = at.instructions;
    r.tick = at.tick;
    r.wall_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count());
    r.value = value;
    return r;
}

uint64_t RecordingOutside::real_tick(const Moment &at, uint64_t live) {
    // last_tick_ starts at 0, so a clock still at tick 0 writes nothing. Answers of 0, 0, 1, 1
    // leave one record, numbered 2.
    if (live != last_tick_) writer_.add(make(Record::Kind::RealTick, at, live));
    last_tick_ = live;
    ++questions_;
    return live;
}

bool RecordingOutside::poll_due(const Moment &at, bool live) {
    if (live) writer_.add(make(Record::Kind::PollDue, at));
    ++questions_;
    return live;
}

bool RecordingOutside::wall_time_up(const Moment &at, bool live) {
    if (live) writer_.add(make(Record::Kind::WallTimeUp, at));
    ++questions_;
    return live;
}

bool RecordingOutside::changed(Record::Kind kind, const Moment &at, int &last, bool live) {
    // last starts at -1, which neither answer equals, so the first answer is written even when it
    // is false.
    if (int(live) != last) writer_.add(make(kind, at, live));
    last = live;
    ++questions_;
    return live;
}

bool RecordingOutside::interactive(const Moment &at, bool live) {
    return changed(Record::Kind::Interactive, at, last_interactive_, live);
}

bool RecordingOutside::input_ended(const Moment &at, bool live) {
    return changed(Record::Kind::InputEnded, at, last_input_ended_, live);
}

// The front end types into a keyboard of its own, so that the keys it
// gave are known; they then go on to the machine's.
bool RecordingOutside::poll(const Moment &at, Operator &op, Keyboard &keyboard, int wait_ms) {
    Keyboard typed;
    bool go_on = op.poll(typed, wait_ms);
    Record r = make(Record::Kind::Poll, at, go_on);
    while (typed.has_key()) {
        uint8_t key = typed.take();
        r.text.push_back(char(key));
        keyboard.push(key);
    }
    // An empty poll that lets the run go on leaves no record, only its number.
    if (!go_on || !r.text.empty()) writer_.add(r);
    ++questions_;
    return go_on;
}

void RecordingOutside::script_line(const Moment &at, const std::string &line) {
    Record r = make(Record::Kind::ScriptLine, at);
    r.text = line;
    writer_.add(r);
    ++questions_;
}

bool RecordingOutside::finish(const Moment &at, const RecordEnd &end) {
    writer_.add(make(Record::Kind::End, at, end.pack()));
    return writer_.finish();
}

}  // namespace d7e
