// Timing and the differential measurements.
#include "measure.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace d7e::bench {

std::string shown(const std::vector<std::string> &argv) {
    std::string out;
    for (const auto &a : argv) out += (out.empty() ? "" : " ") + a;
    return out;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Timed run_timed(const Command &command) {
    auto start = std::chrono::steady_clock::now();
    test::ProcessRun run = test::run_process(command.argv);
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

PerUnit per_unit(const Settings &settings, const std::function<Command(long)> &make, long small,
                 long first_large, long max_large) {
    // A first pair only to size the large side; it also warms the caches.
    double t_small = run_timed(make(small)).seconds;
    long large = first_large;
    for (;;) {
        double extra = run_timed(make(large)).seconds - t_small;
        if (extra >= settings.work * 0.7 || large >= max_large) break;
        double estimate = extra > 0.01 ? settings.work / extra * static_cast<double>(large - small) + small
                                       : static_cast<double>(large) * 8;
        large = std::clamp(static_cast<long>(estimate), large * 2, max_large);
    }
    std::vector<double> smalls, larges;
    for (int i = 0; i < settings.repeat; ++i) {
        smalls.push_back(run_timed(make(small)).seconds);
        larges.push_back(run_timed(make(large)).seconds);
    }
    double difference = median(larges) - median(smalls);
    if (difference <= 0) {
        throw std::runtime_error("no measurable difference between " + std::to_string(small) + " and " +
                                 std::to_string(large) + " units of work: " + shown(make(large).argv));
    }
    return {difference / static_cast<double>(large - small), small, large, shown(make(large).argv)};
}

MemoryPerUnit memory_per_unit(const Settings &settings, const std::function<Command(long)> &make, long small,
                              long large) {
    std::vector<double> smalls, larges;
    for (int i = 0; i < settings.repeat; ++i) {
        smalls.push_back(static_cast<double>(run_timed(make(small)).run.peak_kib));
        larges.push_back(static_cast<double>(run_timed(make(large)).run.peak_kib));
    }
    double kib = (median(larges) - median(smalls)) / static_cast<double>(large - small);
    return {kib * 1024, shown(make(large).argv)};
}

}  // namespace d7e::bench
