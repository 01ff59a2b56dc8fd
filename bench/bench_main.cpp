// d7e-bench: runs the machine as a user would, on the benchmark programs,
// and reports rates. Each figure comes from two runs that differ only in
// the amount of work (a small and a large count), so the machine's own
// start and stop cancel out; each run is repeated and the fastest kept.
// The machine runs as a child process through the host tests' runner.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "machine_run.h"

namespace {

std::string join(const std::vector<std::string> &args) {
    std::string out;
    for (const auto &a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

struct Bench {
    std::string machine;
    std::string store;
    int repeat = 3;
    double timeout = 300;

    // The machine's arguments after the binary.
    std::vector<std::string> command(const std::vector<std::string> &options,
                                     const std::vector<std::string> &program) const {
        std::vector<std::string> args{"run", "--headless", "--store", store,
                                      "--timeout", std::to_string(static_cast<int>(timeout))};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), program.begin(), program.end());
        return args;
    }

    // The command line as a user would type it.
    std::string shown(const std::vector<std::string> &args) const { return machine + " " + join(args); }

    // The fastest of repeat runs; every run must end the way expect says.
    double best_time(const std::vector<std::string> &args, const std::string &expect,
                     bool want_success) const {
        d7e::test::RunOptions options;
        options.machine = machine;
        double best = 1e300;
        for (int i = 0; i < repeat; ++i) {
            auto start = std::chrono::steady_clock::now();
            d7e::test::MachineRun run = d7e::test::run_machine(args, options);
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            bool ok = run.err.find(expect) != std::string::npos && (!want_success || run.exit_code == 0);
            if (!ok) {
                throw std::runtime_error("benchmark run did not end as expected (\"" + expect + "\"):\n  " +
                                         shown(args) + "\n  exit code " + std::to_string(run.exit_code) +
                                         ", standard error:\n" + run.err);
            }
            best = std::min(best, seconds);
        }
        return best;
    }
};

// Guest instructions per second: benchwork runs until the virtual clock
// reaches --max-ticks, and a virtual tick is a fixed number of guest
// instructions, so two tick limits give the instruction count between them.
void instruction_rate(const Bench &bench, uint64_t small_ticks, uint64_t large_ticks) {
    auto small = bench.command({"--max-ticks", std::to_string(small_ticks)}, {"benchwork"});
    auto large = bench.command({"--max-ticks", std::to_string(large_ticks)}, {"benchwork"});
    double t_small = bench.best_time(small, "timed out", false);
    double t_large = bench.best_time(large, "timed out", false);
    double instructions = static_cast<double>(large_ticks - small_ticks) * d7e::kTickInstructions;
    std::printf("guest instructions per second (formatting, memory copies, parsing, sorting): %.1f M\n",
                instructions / (t_large - t_small) / 1e6);
    std::printf("    %.0f M instructions in %.3f s - %.3f s; best of %d; %s\n", instructions / 1e6, t_large,
                t_small, bench.repeat, bench.shown(large).c_str());
}

void round_trips(const Bench &bench, const char *what, const std::vector<std::string> &program_head,
                 int small_count, int large_count, const std::string &name) {
    auto with = [&](int count) {
        std::vector<std::string> program = program_head;
        program.push_back(std::to_string(count));
        return bench.command({}, program);
    };
    std::string expect = "machine: " + name + " exited with status 0";
    double t_small = bench.best_time(with(small_count), expect, true);
    double t_large = bench.best_time(with(large_count), expect, true);
    std::printf("%s per second: %.0f\n", what, (large_count - small_count) / (t_large - t_small));
    std::printf("    %d in %.3f s - %.3f s; best of %d; %s\n", large_count - small_count, t_large, t_small,
                bench.repeat, bench.shown(with(large_count)).c_str());
}

}  // namespace

int main(int argc, char **argv) {
    Bench bench{D7E_MACHINE_PATH, D7E_BENCH_STORE_PATH};
    int scale = 1;
    CLI::App app{"d7e-bench: guest instruction rate and process round trips of the machine"};
    app.add_option("--repeat", bench.repeat, "runs per measurement; the fastest counts")->check(CLI::Range(1, 100));
    app.add_option("--scale", scale, "multiplies the amount of work of every measurement")->check(CLI::Range(1, 1000));
    app.add_option("--machine", bench.machine, "the d7e-machine binary");
    app.add_option("--store", bench.store, "the store holding benchwork, benchfork and benchexec");
    CLI11_PARSE(app, argc, argv);

    try {
        instruction_rate(bench, 200, 200 + 3000ull * scale);
        round_trips(bench, "fork + exit + wait round trips", {"benchfork"}, 10, 10 + 1000 * scale, "benchfork");
        round_trips(bench, "exec round trips (a task replacing its program)", {"benchexec"}, 10,
                    10 + 1000 * scale, "benchexec");
        round_trips(bench, "fork + exec + exit + wait round trips", {"benchexec", "spawn"}, 10,
                    10 + 500 * scale, "benchexec");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "d7e-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
