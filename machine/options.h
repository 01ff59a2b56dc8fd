// The options of `run` and `boot`, all declared here: the record of their
// values (Options) and the table that declares each one to the parser
// (add_options in options.cpp). A new option is a field here and one
// statement there.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "host/line_file.h"
#include "profile/profile_files.h"

namespace d7e {

// The store of this build, the default for --store.
extern const char *const kDefaultStore;

// The value of every option, each at its default until given.
struct Options {
    std::string store = kDefaultStore;
    int memory_mib = 64;
    std::string clock = "auto";
    unsigned hz = 500;
    bool headless = false;
    std::vector<std::string> keys;
    std::string screen;
    std::string log;
    uint64_t log_limit = d7e::kDefaultLogLimit;
    std::vector<std::string> type;
    double timeout = 0;
    int64_t max_ticks = 0;
    std::string trace;
    std::string junit;
    bool no_getchar = false;
    std::vector<std::string> kernel_faults;
    std::vector<std::string> added;     // files put into the store
    std::vector<std::string> program;   // run: PROGRAM ARG...
    std::string gdb;                    // empty: no gdb stub
    bool gdb_wait = false;
    std::string record;                 // --record FILE
    std::string replay;                 // --replay FILE
    std::string replay_pace = "auto";
    std::string save;                   // --save FILE
    std::string restore;                // --restore FILE
    uint64_t snapshot_memory = 0;       // 0: no snapshots
    bool snapshot_check = false;
    std::string kill_reports = "all";
    d7e::ProfileRequest profile;
};

// The memory snapshots may hold when they are kept and no bound is given.
inline constexpr uint64_t kDefaultSnapshotMemory = 256u << 20;

// Declares every option of run and boot on app, each storing into o.
void add_options(CLI::App &app, Options &o);

}  // namespace d7e
