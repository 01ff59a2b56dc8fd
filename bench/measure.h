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
    // Per-operation figures count the processor time of the process (user
    // and system): on an idle host that is its wall time, and on a busy one
    // it does not grow with other processes' load. wall: count wall time.
    bool wall = false;
};

struct Command {
    std::vector<std::string> argv;
    // Empty when the run ended as it should, else what went wrong.
    std::function<std::string(const test::ProcessRun &)> check;
};

struct Timed {
    double wall_seconds;
    test::ProcessRun run;
    double seconds(const Settings &settings) const { return settings.wall ? wall_seconds : run.cpu_seconds; }
};

// Runs the command once; throws when its check fails.
Timed run_timed(const Command &command);

std::string shown(const std::vector<std::string> &argv);
double median(std::vector<double> values);

// A measured command for variant v (0: this build; 1: the build compared
// against, if any) and an amount of work n.
using Maker = std::function<Command(int variant, long n)>;

struct PerUnit {
    double seconds;            // per unit of work
    long small, large;         // the two amounts of work
    std::string command;       // the large side, as a user would type it
};

// Seconds per unit of work of make(v, n), for each of `variants`. The large
// amount starts at first_large and is raised (up to max_large) until the
// large side of variant 0 takes about settings.work seconds longer than the
// small one; every variant then runs the same amounts, alternated run by run.
std::vector<PerUnit> per_unit(const Settings &settings, int variants, const Maker &make, long small,
                              long first_large, long max_large);

// Peak resident memory per unit of work, the same way.
struct MemoryPerUnit {
    double bytes;
    std::string command;
};
std::vector<MemoryPerUnit> memory_per_unit(const Settings &settings, int variants, const Maker &make, long small,
                                           long large);

// Median wall time of whole runs of each variant, alternated: at least one
// run each, up to settings.repeat while they stay under `budget` seconds a variant.
std::vector<double> wall_time(const Settings &settings, int variants, const std::function<Command(int)> &make,
                              double budget);

}  // namespace d7e::bench
