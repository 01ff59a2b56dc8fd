// How the kernel tests catch each deliberate kernel fault: the runs that
// show faults, and for every fault of the machine's catalog the ways its
// runs end differently from a sound kernel's (the detection matrix). The
// fault tests check every row; `./d7e faults` prints the matrix.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/fault_catalog.h"

namespace d7e {

// A run of the kernel tests that shows faults: a program of the store (or
// a probe of the probe store) with its arguments, a tick budget that a
// sound kernel stays well inside, and how the run ends on a sound kernel.
struct FaultRun {
    std::vector<std::string> program;   // program and arguments
    uint64_t max_ticks;                 // --max-ticks: turns a hang into a stop
    enum class Sound { Exits, Halts } sound;
    int32_t status = 0;                 // Exits: the program's status
    enum class Store { System, Probes } store = Store::System;

    std::string command() const;        // "suiterun -long"
};

// How one run shows a fault.
struct Detection {
    enum class Kind {
        EntryFails,     // suiterun stops at entry `subject`: FAILED with `status`
        VerdictFails,   // the run ends as on a sound kernel, but the host
                        // counts a FAIL verdict, all of them for label `subject`
        ProgramFails,   // the program exits with `status` instead of ending
                        // soundly, with one FAIL verdict for label `subject`
                        // (no verdict at all when `subject` is empty)
        Watchdog,       // never ends: --max-ticks stops it while entry `subject` runs
        Blocked,        // every thread blocks for good while entry `subject` runs
        NotDetected,    // the run ends exactly as on a sound kernel: the
                        // test it runs cannot see the fault (another
                        // detection of the row must)
    };
    Kind kind;
    const FaultRun *run;
    std::string subject;                // entry name or report label
    std::optional<int32_t> status;      // nullopt: any status but the sound one
    std::string log_line;               // when not empty: a line the host log holds
    std::string reason;                 // NotDetected: why the run's tests do not notice
    int32_t runner_status = 0xDEAD;     // EntryFails: the status suiterun itself ends with
    size_t fail_verdicts = 1;           // ProgramFails with a subject: how many FAIL verdicts

    std::string shows() const;          // one sentence for the matrix
};

// A fault and the ways it shows.
struct FaultDetections {
    Fault fault;
    std::vector<Detection> detections;

    const FaultEntry &entry() const { return fault_entry(fault); }
    bool detected() const;                 // by at least one detection
    std::string detecting_tests() const;   // the subjects of the detections
};

// Every fault's detections, in the catalog's order.
std::span<const FaultDetections> detection_matrix();
const FaultDetections *detections_of(std::string_view fault_name);
// The runs that the detections use, each once.
std::span<const FaultRun *const> fault_runs();

// The matrix printed by `./d7e faults`: one row per fault (width 0), or a
// block per fault wrapped to width columns.
std::string fault_matrix(size_t width);

}  // namespace d7e
