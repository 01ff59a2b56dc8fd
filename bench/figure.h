// One benchmark figure: what was measured, in which unit, what it means,
// the command that measured it and, where an earlier run is known, how it
// compares. Printed as text for a person or as JSON for a later run's
// --baseline.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace d7e::bench {

enum class Unit { instructions_per_second, seconds, bytes, times, share, count };

struct Figure {
    std::string key;          // stable name, the key of the JSON form
    std::string label;        // what was measured, for a person
    std::string meaning;      // what the figure says
    Unit unit;
    double value;
    bool higher_is_better;
    std::string command;      // the command that measured it
    std::optional<double> previous;   // the same figure from the baseline
    std::optional<double> against;    // measured alongside with --against's machine

    // How many times better than the other figure (above 1: better).
    std::optional<double> gain(std::optional<double> other) const;
};

std::string format_value(Unit unit, double value);
const char *unit_name(Unit unit);   // the unit of the JSON form's values

void print_text(const std::vector<Figure> &figures, const std::string &baseline_name,
                const std::string &against_name);
void print_json(const std::vector<Figure> &figures, const std::string &host);

// key -> value from a file that --json wrote; throws when it cannot be read.
std::map<std::string, double> read_baseline(const std::string &path);

}  // namespace d7e::bench
