// The time gdb waits for one reverse-stepi: a machine run under the stub,
// let go for a while, interrupted, then stepped back instruction by
// instruction over the stub's own line.
#pragma once

#include <string>
#include <vector>

namespace d7e::bench {

// argv starts the machine held for a debugger on port; it runs for
// run_seconds, then each of steps reverse steps is timed (seconds each).
// Throws when the stub does not answer as it should.
std::vector<double> reverse_step_seconds(const std::vector<std::string> &argv, int port, double run_seconds,
                                         int steps);

}  // namespace d7e::bench
