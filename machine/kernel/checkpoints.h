// What the kernel offers whoever keeps copies of the machine (replay/
// snapshots): a call at every scheduling point, between slices, where the
// whole machine state is in the kernel's records and nothing is half done.
#pragma once

#include "kernel/outside.h"

namespace d7e {

class Checkpoints {
public:
    virtual ~Checkpoints() = default;
    virtual void at_scheduling_point(const Moment &at) = 0;
};

}  // namespace d7e
