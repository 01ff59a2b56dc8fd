/*
 * Builds programs into a store inside the object's scratch directory and runs them there by name,
 * so build has to come before run.
 */
#include "sdk_program.h"

#include "sdk_build.h"

namespace d7e::test {

namespace fs = std::filesystem;

std::string sdk_path() { return D7E_SDK_PATH; }
fs::path source_path() { return D7E_SOURCE_DIR; }

bool SdkProgram::build(const std::string &wrapper, const std::string &name,
                       const std::vector<fs::path> &sources, const std::string &flags) {
    fs::create_directories(store());
    std::string rest = flags;
    // Each source goes in front: a.c, b.c, c.c with -O2 leave "c.c b.c -O2".
    for (size_t i = 1; i < sources.size(); i++) rest = sources[i].string() + " " + rest;
    // An empty source list throws here, from at(0).
    complaints = sdk_build(sdk_path(), wrapper, sources.at(0), store() / name, rest);
    return complaints.empty();
}

MachineRun SdkProgram::run(const std::string &name, const std::vector<std::string> &args) const {
    std::vector<std::string> command = {"run", "--headless", "--store", store().string(),
                                        "--max-ticks", "1000000", name};
    command.insert(command.end(), args.begin(), args.end());
    return run_machine(command);
}

}  // namespace d7e::test
