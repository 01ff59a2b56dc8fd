// One run of the machine: builds the devices, the simulation host and the
// kernel from the options, starts the first task (the named program for
// `run`, init and idle for `boot`), runs until the machine stops, says why
// in one "machine: ..." line and writes every output asked for.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace d7e {

// The exit code of the run. args are the words of the command line after
// the machine's name (what a recording keeps); command_line is the whole
// line, for the JUnit file.
int run_machine(Options o, bool boot, const std::vector<std::string> &args, const std::string &command_line);

}  // namespace d7e
