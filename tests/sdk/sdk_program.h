// Building one program with the SDK's wrappers into a scratch store and
// running it there, as a user would.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "machine_run.h"
#include "scratch_dir.h"

namespace d7e::test {

struct SdkProgram {
    ScratchDir dir;
    std::string complaints;   // empty when it built

    std::filesystem::path store() const { return dir.path / "store"; }
    // Builds store/name from the sources (paths) with the wrapper and flags.
    bool build(const std::string &wrapper, const std::string &name,
               const std::vector<std::filesystem::path> &sources, const std::string &flags = "");
    // Runs store/name with its arguments under a tick limit.
    MachineRun run(const std::string &name, const std::vector<std::string> &args = {}) const;
};

// The SDK's folder and this source tree, as the build baked them in.
std::string sdk_path();
std::filesystem::path source_path();

}  // namespace d7e::test
