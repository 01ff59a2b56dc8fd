// Timing and the differential measurements.
#include "measure.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace d7e::bench {

// Joins with single spaces and adds no quoting, so an argument that itself contains a space reads
// as two in the result.
std::string shown(const std::vector<std::string> &argv) {
    std::string out;
    for (const auto &a : argv) out += (out.empty() ? "" : " ") + a;
    return out;
}

// Takes its argument by value, so sorting leaves the caller's samples in run order. There must be
// at least one value. {3, 1, 2} gives 2, and {1, 2, 4, 10} gives (2 + 4) / 2 = 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Timed run_timed(const Command &command) {
    auto start = std::chrono::steady_clock::now();
    test::ProcessRun run = test::run_process(command.argv);
    // The clock stops before the check runs, so time spent examining the output is not counted.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string problem = command.check ? command.check(run) : std::string();
    if (!problem.empty()) {
        throw std::runtime_error("a benchmark run did not end as it should (" + problem + "):\n  " +
                                 shown(command.argv) + "\n  exit code " + std::to_string(run.exit_code) +
                                 "\n  standard output:\n" + run.out.substr(0, 2000) + "\n  standard error:\n" +
                                 run.err.substr(0, 2000));
    }
    return {seconds, std::move(run)};
}

std::vector<PerUnit> per_unit(const Settings &settings, int variants, const Maker &make, long small,
                              long first_large, long max_large) {
    // A first pair only to size the large side; it also warms the caches.
    double t_small = run_timed(make(0, small)).seconds(settings);
    long large = first_large;
    for (;;) {
        double extra = run_timed(make(0, large)).seconds(settings) - t_small;
        // Reaching 70% of the target is enough: with work at 0.2 s, an extra 0.14 s ends the
        // search, so an estimate that lands slightly short costs no further round.
        if (extra >= settings.work * 0.7 || large >= max_large) break;
        // Extra time is taken as proportional to large - small. With small 100, large 1000 and
        // 0.05 s extra, a 0.2 s target gives 0.2 / 0.05 * 900 + 100 = 3700. At 0.01 s or less,
        // which includes zero and negative differences, the ratio would be noise, so the amount
        // grows eightfold instead.
        double estimate = extra > 0.01 ? settings.work / extra * static_cast<double>(large - small) + small
                                       : static_cast<double>(large) * 8;
        large = std::clamp(static_cast<long>(estimate), large * 2, max_large);
    }
    std::vector<std::vector<double>> smalls(variants), larges(variants);
    for (int i = 0; i < settings.repeat; ++i) {
        // Interleaving variants and sides spreads a slow drift of the host over all of them
        // instead of charging it to whichever ran last.
        for (int v = 0; v < variants; ++v) {
            smalls[v].push_back(run_timed(make(v, small)).seconds(settings));
            larges[v].push_back(run_timed(make(v, large)).seconds(settings));
        }
    }
    std::vector<PerUnit> results;
    for (int v = 0; v < variants; ++v) {
        double difference = median(larges[v]) - median(smalls[v]);
        std::string command = shown(make(v, large).argv);
        // Noise can make the large side no slower than the small one. A zero or negative cost
        // would be meaningless, so one such variant ends the whole measurement.
        if (difference <= 0) {
            throw std::runtime_error("no measurable difference between " + std::to_string(small) + " and " +
                                     std::to_string(large) + " units of work: " + command);
        }
        results.push_back({difference / static_cast<double>(large - small), small, large, command});
    }
    return results;
}

std::vector<MemoryPerUnit> memory_per_unit(const Settings &settings, int variants, const Maker &make, long small,
                                           long large) {
    std::vector<std::vector<double>> smalls(variants), larges(variants);
    for (int i = 0; i < settings.repeat; ++i) {
        for (int v = 0; v < variants; ++v) {
            smalls[v].push_back(static_cast<double>(run_timed(make(v, small)).run.peak_kib));
            larges[v].push_back(static_cast<double>(run_timed(make(v, large)).run.peak_kib));
        }
    }
    std::vector<MemoryPerUnit> results;
    for (int v = 0; v < variants; ++v) {
        // The caller picks both amounts, which must differ; no sizing happens here. A peak 1000
        // KiB higher for 100 more units is 10 KiB each, returned as 10240 bytes.
        double kib = (median(larges[v]) - median(smalls[v])) / static_cast<double>(large - small);
        results.push_back({kib * 1024, shown(make(v, large).argv)});
    }
    return results;
}

std::vector<double> wall_time(const Settings &settings, int variants, const std::function<Command(int)> &make,
                              double budget) {
    std::vector<std::vector<double>> times(variants);
    double spent = 0;
    // Each pass runs every variant once, so the first one's count stands for all. The budget is
    // pooled and tested only between passes: with 10 s, two variants and 12 s a pass, a second
    // pass starts at 12 < 20 and the loop ends at 24.
    while (static_cast<int>(times[0].size()) < settings.repeat && (times[0].empty() || spent < budget * variants)) {
        for (int v = 0; v < variants; ++v) {
            times[v].push_back(run_timed(make(v)).wall_seconds);
            spent += times[v].back();
        }
    }
    std::vector<double> medians;
    for (auto &t : times) medians.push_back(median(t));
    return medians;
}

}  // namespace d7e::bench
