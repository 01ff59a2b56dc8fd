// What the kernel offers whoever keeps copies of the machine (replay/
// snapshots): a call at every scheduling point, between slices, where the
// whole machine state is in the kernel's records and nothing is half done;
// and what going back asks of them.
#pragma once

#include <string>
#include <vector>

#include "kernel/outside.h"

namespace d7e {

class Checkpoints {
public:
    virtual ~Checkpoints() = default;
    virtual void at_scheduling_point(const Moment &at) = 0;
    // A copy now, whatever the spacing (going back, close before the goal,
    // so that going back again runs little).
    virtual void take_now(const Moment &at) = 0;
    // The moments copies are kept of, oldest first.
    virtual std::vector<Moment> moments() const = 0;
    // Ends this machine; the copy kept of moments()[i] goes on in its
    // place, and is handed message and (unless -1) the descriptor fd.
    [[noreturn]] virtual void go_back(size_t i, const std::string &message, int fd) = 0;
};

}  // namespace d7e
