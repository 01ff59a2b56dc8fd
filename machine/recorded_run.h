// Setting up a run from a recording (--replay, --restore): the recorded
// command line taken over, with the outputs this one asks for, and the
// store checked against the one the recording saw.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "replay/record_file.h"

namespace d7e {

// The options of a replay: the recorded run's, with the outputs (and the
// front end) this command line asks for. -1 to go on, else the exit code.
int take_recorded_run(Options &o, bool &boot, std::optional<Recording> &recording);

// The first program whose digest differs between the recording and the
// store now, said in words; empty when none does.
std::string first_store_difference(const std::vector<std::pair<std::string, std::string>> &recorded,
                                   const std::vector<std::pair<std::string, std::string>> &now);

}  // namespace d7e
