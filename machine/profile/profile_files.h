// The profiler on the command line: --profile FILE (repeatable; a name
// ending in ".callgrind" or starting with "callgrind.out" gets the
// callgrind format, any other the folded stacks), --profile-spacing N and
// --profile-summary, and the files written when the machine stops.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "kernel/kernel.h"
#include "profile/profiler.h"

namespace d7e {

// Instructions between two stack samples unless told otherwise.
constexpr uint64_t kDefaultProfileSpacing = 1000;

struct ProfileRequest {
    std::vector<std::string> files;
    uint64_t spacing = kDefaultProfileSpacing;
    bool summary = false;
};

void add_profile_options(CLI::App &app, ProfileRequest &request);
// A profiler attached to kernel when any file or the summary is asked for.
std::unique_ptr<Profiler> start_profiler(const ProfileRequest &request, const ProgramStore &store,
                                         Kernel &kernel);
// Writes every file asked for; the files that could not be written
// completely.
std::vector<std::string> write_profile(const ProfileRequest &request, const Profiler &profiler,
                                       const std::string &command);
// The lines to show when the machine stops: the summary if asked for, and
// a warning if the counts missed anything.
std::vector<std::string> profile_report(const ProfileRequest &request, const Profiler &profiler);
// Whether path gets the callgrind format.
bool is_callgrind_name(const std::string &path);

}  // namespace d7e
