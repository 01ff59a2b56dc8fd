/*
 * Runs one test program on the machine and turns the outcome into data that tests can compare.
 * run_program builds the command line, hands it to run_machine and fills a ProgramRun with the
 * log, the exit status and the timeout flag. The marker lines, counts and parsed calls are then
 * derived from that result on demand, without changing it. tool_output stands apart: it runs a
 * shell command and returns what the command printed.
 */
#include "program_run.h"

#include <cstdio>
#include <memory>
#include <regex>
#include <stdexcept>

namespace d7e::test::suite_memory {

bool starts_with(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The size check has to come first, because the subtraction would wrap for a text shorter than the
// suffix.
bool ends_with(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> ProgramRun::markers() const {
    std::vector<std::string> lines;
    for (const auto &line : log)
        if (starts_with(line, kMarker)) lines.push_back(line);
    return lines;
}

std::vector<std::string> ProgramRun::other_lines() const {
    std::vector<std::string> lines;
    for (const auto &line : log)
        if (!starts_with(line, kMarker)) lines.push_back(line);
    return lines;
}

// Counts occurrences that do not overlap. The needle must not be empty, since the search moves on
// by its length.
int ProgramRun::stderr_count(const std::string &needle) const {
    int count = 0;
    for (size_t at = machine.err.find(needle); at != std::string::npos;
         at = machine.err.find(needle, at + needle.size()))
        count++;
    return count;
}

// Base 0 lets the prefix decide: "0x1000" and "4096" give the same value, and a minus sign is
// accepted.
long long number(const std::string &text) { return std::stoll(text, nullptr, 0); }

std::vector<Call> ProgramRun::calls() const {
    std::vector<Call> calls;
    const std::regex line("[0-9]+ tick [0-9]+ tid ([0-9]+) (\\w+)\\((.*)\\) = (.*)");
    for (const auto &text : machine.trace_lines()) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        Call call{std::stoi(m[1]), m[2], {}, m[4]};
        std::string args = m[3];
        // Splits at ", ", so "0x40000000, 4096" gives two entries. npos makes substr take the rest
        // as the last argument and then ends the loop; a call without arguments keeps an empty
        // list.
        for (size_t at = 0; !args.empty() && at != std::string::npos;) {
            size_t comma = args.find(", ", at);
            call.args.push_back(args.substr(at, comma == std::string::npos ? comma : comma - at));
            at = comma == std::string::npos ? comma : comma + 2;
        }
        calls.push_back(call);
    }
    return calls;
}

std::vector<Call> ProgramRun::calls_of(const std::string &name) const {
    std::vector<Call> matching;
    for (const auto &call : calls())
        if (call.name == name) matching.push_back(call);
    return matching;
}

ProgramRun run_program(const std::string &program, const std::vector<std::string> &args,
                       const ProgramOptions &options) {
    std::vector<std::string> argv{"run", "--store",
                                  options.store.empty() ? store_path() : options.store,
                                  "--timeout", std::to_string(options.timeout_seconds),
                                  "--max-ticks", std::to_string(options.max_ticks)};
    // Machine options go before the program's name and the program's own arguments after it.
    argv.insert(argv.end(), options.machine_args.begin(), options.machine_args.end());
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());

    RunOptions run_options;
    run_options.trace = options.trace;
    ProgramRun run;
    run.machine = run_machine(argv, run_options);
    run.log = run.machine.log_lines();

    std::smatch match;
    const std::regex exited("machine: " + program + " exited with status (-?[0-9]+)");
    // If the machine reported no exit for this program, the status keeps the value ProgramRun was
    // constructed with.
    if (std::regex_search(run.machine.err, match, exited)) run.status = std::stoi(match[1]);
    run.timed_out = run.machine.err.find("machine: timed out") != std::string::npos;
    return run;
}

bool is_too_far_line(const std::string &line) {
    return starts_with(line, "Trying to access memory too far from top of the stack (size: ") &&
           line.find("mb). Do you have a wild pointer? (0x") != std::string::npos;
}

bool is_cannot_expand_line(const std::string &line) {
    return starts_with(line, "Couldn't expand stack (size: ") &&
           line.find("mb). Do you have a wild pointer? (0x") != std::string::npos;
}

std::string tool_output(const std::string &command) {
    // With pclose as the deleter, the pipe is also closed when appending to the string throws.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) out.append(chunk, n);
    return out;
}

}  // namespace d7e::test::suite_memory
