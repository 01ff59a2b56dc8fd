// The command line that runs the frontcheck fixture with the given machine
// options before it and program arguments after it.
#pragma once

#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::test {

inline std::vector<std::string> frontcheck(std::vector<std::string> options,
                                           std::vector<std::string> args) {
    std::vector<std::string> all{"run", "--store", fixture_store_path()};
    all.insert(all.end(), options.begin(), options.end());
    all.push_back("frontcheck");
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

}  // namespace d7e::test
