// Timed runs of whole processes (the machine, or a native program) and
// the differential measurement every per-operation figure uses: the same
// command with a small and a large amount of work, so start-up and
// shut-down cancel out. Each side runs `repeat` times, alternated, and the
// medians count.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::bench {

struct Settings {
    int repeat = 3;            // runs of each side; medians count
    double work = 0.2;         // seconds of extra work the large side aims at
};

struct Command {
    std::vector<std::string> argv;
    // Empty when the run ended as it should, else what went wrong.
    std::function<std::string(const test::ProcessRun &)> check;
};

struct Timed {
    double seconds;
    test::ProcessRun run;
};

// Runs the command once; throws when its check fails.
Timed run_timed(const Command &command);

std::string shown(const std::vector<std::string> &argv);
double median(std::vector<double> values);

struct PerUnit {
    double seconds;            // per unit of work
    long small, large;         // the two amounts of work
    std::string command;       // the large side, as a user would type it
};

// Seconds per unit of work of make(n). The large amount starts at
// first_large and is raised (up to max_large) until the large side takes
// about settings.work seconds longer than the small one.
PerUnit per_unit(const Settings &settings, const std::function<Command(long)> &make, long small,
                 long first_large, long max_large);

// Peak resident memory per unit: median over `repeat` runs of each side.
struct MemoryPerUnit {
    double bytes;
    std::string command;
};
MemoryPerUnit memory_per_unit(const Settings &settings, const std::function<Command(long)> &make, long small,
                              long large);

}  // namespace d7e::bench
