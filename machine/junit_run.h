// What a run puts into its JUnit file beyond the verdicts: the run's
// name and properties before it starts, and the cases for an end that was
// not clean after it stops.
#pragma once

#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "options.h"
#include "outcome.h"
#include "ui/junit_report.h"

namespace d7e {

// What the JUnit file says of the run before it starts.
JunitReport::Run junit_run(const Options &o, bool boot, const std::string &command_line, bool real_clock);

// The cases a run adds to the JUnit file when it did not end cleanly, so
// that a dashboard shows what the stop line and the exit code say.
// first names the first program, threads are the lines of who is stuck where.
std::vector<JunitReport::RunCase> junit_end_cases(const StopReason &r, const Outcome &outcome,
                                                  const std::string &first,
                                                  const std::vector<std::string> &threads);

}  // namespace d7e
