// Helpers shared by the runner and test-program tests: the test stores,
// the exit status the machine reports, and small searches over log and
// console lines.
#pragma once

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "machine_run.h"

namespace d7e::test::suite {

// A store made for these tests (see CMakeLists.txt).
inline std::string test_store(const std::string &name) {
    return std::string(SUITE_STORE_ROOT) + "/" + name;
}

// Every run is bounded so that a hung guest cannot hang the test.
inline MachineRun run_in(const std::string &store, std::vector<std::string> program_and_args,
                         const std::string &timeout = "60") {
    std::vector<std::string> args{"run", "--store", store, "--timeout", timeout};
    args.insert(args.end(), program_and_args.begin(), program_and_args.end());
    return run_machine(args);
}

// The status from "machine: PROGRAM exited with status N"; empty when the
// program did not exit (halted, timed out, machine failure).
inline std::optional<int> exit_status(const MachineRun &run) {
    static const std::regex exited(R"(machine: \S+ exited with status (-?\d+))");
    std::smatch match;
    if (!std::regex_search(run.err, match, exited)) return std::nullopt;
    return std::stoi(match[1]);
}

inline bool starts_with(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

inline std::vector<std::string> with_prefix(const std::vector<std::string> &lines,
                                            const std::string &prefix) {
    std::vector<std::string> found;
    for (const auto &line : lines)
        if (starts_with(line, prefix)) found.push_back(line);
    return found;
}

inline int count_prefix(const std::vector<std::string> &lines, const std::string &prefix) {
    return int(with_prefix(lines, prefix).size());
}

inline int count_exact(const std::vector<std::string> &lines, const std::string &line) {
    return int(std::count(lines.begin(), lines.end(), line));
}

inline bool contains(const std::vector<std::string> &lines, const std::string &line) {
    return count_exact(lines, line) > 0;
}

// Index of the first line equal to line, or -1.
inline int index_of(const std::vector<std::string> &lines, const std::string &line) {
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : int(it - lines.begin());
}

}  // namespace d7e::test::suite
