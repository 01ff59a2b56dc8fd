// The profiler's results in the formats people read them in: folded
// stacks (one line per stack, frames from the outermost, then the count),
// which flame-graph tools take; the callgrind format, which kcachegrind
// and callgrind_annotate read (per-line costs, and calls with their
// inclusive costs); and a short summary of the costliest functions.
//
// A frame is named "function (file:line)", the line the first of the
// function's that the profile saw, or "??" without a symbol; a program's
// stacks start with its name, and a system call is a "[sys] NAME" frame
// over its caller. Stacks count instructions, a system call the virtual
// clock's instructions that passed until its caller ran again.
#pragma once

#include <ostream>
#include <string>

#include "profile/profiler.h"

namespace d7e {

void write_folded(const Profiler &profiler, std::ostream &out);
// command: what ran, for the file's header.
void write_callgrind(const Profiler &profiler, std::ostream &out, const std::string &command);
// The top functions by instructions spent in them, their share of all
// instructions, where they are and in which programs (the three that
// spent the most, and how many more); one line each.
std::string profile_summary(const Profiler &profiler, size_t top = 10);

}  // namespace d7e
