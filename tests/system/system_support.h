// Helpers for scripted sessions: the store built for these tests, stores
// made on the spot from a list of names, and the machine run in headless
// mode with a bound on its ticks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::test {

// The store holding init, idle, shell, shell-faulty, init-faulty and the
// small fixtures of tests/system/fixtures.
std::string system_store();

// A store in a fresh temporary directory: the named programs copied from
// the system store (under the name given, e.g. {"shell", "shell"} or
// {"argecho", "shell"}), and an empty file for every other name. Empty
// files are never run, only listed. Removed again on destruction.
class TempStore {
public:
    struct Copy {
        std::string program;   // in the system store
        std::string as;        // name in this store
    };
    TempStore(const std::vector<Copy> &programs, const std::vector<std::string> &names);
    ~TempStore();
    TempStore(const TempStore &) = delete;
    TempStore &operator=(const TempStore &) = delete;
    std::string path() const { return dir_.string(); }

private:
    std::filesystem::path dir_;
};

// A session: "boot" (init first) or "run" with a program, headless, the
// scripted lines, extra machine options, and a bound on ticks.
struct Session {
    std::string mode = "boot";
    std::string store = system_store();
    std::vector<std::string> program;   // run mode: program and arguments
    std::vector<std::string> typed;     // --type lines
    std::vector<std::string> options;   // further machine options
    std::string max_ticks = "100000";
};
MachineRun run_session(const Session &session);

// The console text with every "process N" and "tid N" replaced by
// "process #" and "tid #", after checking that each N is a positive
// number; the ids in order of appearance go to ids.
std::string without_ids(const std::string &text, std::vector<int> *ids = nullptr);

// n names "prefix000", "prefix001", ... (three digits).
std::vector<std::string> numbered_names(const std::string &prefix, int n);

}  // namespace d7e::test
