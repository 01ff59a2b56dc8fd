// What the kernel needs from whoever runs the machine: typed keys, whether
// a person is watching, and a place for its diagnostic lines. The front
// ends of ui/ implement it; the kernel knows no more of them than this.
#pragma once

#include <string>

namespace d7e {

class Keyboard;

class Operator {
public:
    virtual ~Operator() = default;

    // Redraws what changed and moves typed keys into the keyboard. Waits
    // up to wait_ms for a key when wait_ms > 0 (the machine is idle; keys
    // from a pipe are taken only then, so runs repeat). Returns false
    // when the machine must stop.
    virtual bool poll(Keyboard &keyboard, int wait_ms) = 0;

    // True while keys can still arrive: a person at a terminal, or an
    // input pipe not yet at its end.
    virtual bool interactive() const = 0;
    // True while the person has paused the machine (the monitor): nothing
    // runs, and no time passes for the programs.
    virtual bool paused() const { return false; }
    // True once the input the keys came from has ended.
    virtual bool input_ended() const = 0;

    // One diagnostic line for the person: shown as it comes, or kept and
    // shown when the front end finishes.
    virtual void diagnostic(const std::string &line) = 0;
    // A diagnostic kept where the person may look for it (the monitor),
    // but not shown as it comes.
    virtual void keep(const std::string &line) = 0;

    // A debugger holds the machine: where says at what ("thread 3 (demo)
    // at main (demo.cpp:9)"); empty when the machine runs on.
    virtual void held(const std::string &where) = 0;
    // Whether brief holds (a step, one of many in a row; an exec gdb
    // resumes from by itself) are shown too: naming the place costs a
    // symbol lookup per step.
    virtual bool shows_brief_holds() const = 0;
};

}  // namespace d7e
