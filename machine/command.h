// Parsing the machine's command line: the commands (run, boot, faults,
// help), the program after run's options or after --, and the answers
// that need no machine (help, --version, the list of faults).
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace d7e {

// A command line after the machine's name: run or boot, and its options.
struct Command {
    bool boot = false;
    Options options;
};

// Parses args (the words after the machine's name) into command. -1 when
// there is a machine to run; otherwise the exit code, with whatever was
// asked for (help, the faults, an error line) already printed.
int parse_command(const std::vector<std::string> &args, Command &command);

}  // namespace d7e
