/*
 * Starts guest programs in the machine and turns the text a run leaves behind into values that
 * tests can compare. run_fixture assembles the command line, and the MachineRun it returns is the
 * input of the other helpers: check lines come from the log, the exit status from the error
 * output, system calls from the trace. Lines of another shape are passed over, so a missing line
 * shows up as a default, a nullopt or a shorter list.
 */
#include "runtime_support.h"

#include <regex>

namespace d7e::test {

GuestChecks read_checks(const MachineRun &run) {
    GuestChecks checks;
    for (const std::string &line : run.log_lines()) {
        // rfind with position 0 can match only at the start of the line, so "ok" further in does
        // not count.
        if (line.rfind("ok ", 0) == 0) checks.passed.push_back(line.substr(3));
        else if (line.rfind("FAIL ", 0) == 0) checks.failed.push_back(line.substr(5));
        else if (line.rfind("checked ", 0) == 0) checks.declared = std::stoi(line.substr(8));
    }
    return checks;
}

// The dot does not match a line break, so the program's name and its status must stand on one
// line.
std::optional<int> exit_status(const MachineRun &run) {
    static const std::regex exited("machine: .* exited with status (-?[0-9]+)");
    std::smatch m;
    if (std::regex_search(run.err, m, exited)) return std::stoi(m[1]);
    return std::nullopt;
}

namespace {

// Splits "a, \"x, y\", [b, c]" at the commas outside quotes and brackets.
std::vector<std::string> split_args(const std::string &text) {
    std::vector<std::string> args;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            current += c;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string.
            if (c == '\\' && i + 1 < text.size()) current += text[++i];
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '[') depth++;
        if (c == ']') depth--;
        if (c == ',' && depth == 0) {
            args.push_back(current);
            current.clear();
            if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            continue;
        }
        current += c;
    }
    // Empty text gives no arguments at all rather than one empty argument.
    if (!current.empty()) args.push_back(current);
    return args;
}

}  // namespace

std::vector<TracedCall> traced_calls(const MachineRun &run, const std::string &name) {
    // "<seq> tick <t> tid <id> <call> = <result>"
    static const std::regex line_shape(R"(^\d+ tick \d+ tid \d+ ([a-z_]+)\((.*)\) = (.*)$)");
    std::vector<TracedCall> calls;
    for (const std::string &line : run.trace_lines()) {
        // The argument group is greedy and runs to the last ") = " of the line. A call print(13,
        // "Hello") with result 0 gives the name print, the arguments 13 and "Hello" with its
        // quotes kept, and the result 0.
        std::smatch m;
        if (!std::regex_match(line, m, line_shape)) continue;
        if (!name.empty() && m[1] != name) continue;
        calls.push_back({m[1], split_args(m[2]), m[3]});
    }
    return calls;
}

MachineRun run_fixture(const std::vector<std::string> &program,
                       const std::vector<std::string> &options, bool trace) {
    // The caller's options come first: an option that takes a list of
    // values (--type) would otherwise swallow the program's name.
    std::vector<std::string> args{"run", "--store", fixture_store_path()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--timeout", "60", "--max-ticks", "200000"});
    args.insert(args.end(), program.begin(), program.end());
    RunOptions run_options;
    run_options.trace = trace;
    return run_machine(args, run_options);
}

std::vector<std::string> log_lines_without(const MachineRun &run, const std::string &prefix) {
    std::vector<std::string> lines;
    for (const std::string &line : run.log_lines())
        if (line.rfind(prefix, 0) != 0) lines.push_back(line);
    return lines;
}

}  // namespace d7e::test
