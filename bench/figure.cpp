// Text and JSON forms of the figures, and reading a baseline back.
#include "figure.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace d7e::bench {

// Divides so that a result above 1 means better: 5 s against 10 s, with lower being better, gives
// 10 / 5 = 2. A missing, zero or negative number on either side gives no gain, since the ratio
// would mean nothing.
std::optional<double> Figure::gain(std::optional<double> other) const {
    if (!other || *other <= 0 || value <= 0) return std::nullopt;
    return higher_is_better ? value / *other : *other / value;
}

std::string format_value(Unit unit, double value) {
    char text[64];
    switch (unit) {
    case Unit::instructions_per_second:
        std::snprintf(text, sizeof text, "%.1f M instructions/s", value / 1e6);
        break;
    case Unit::seconds:
        if (value >= 1) std::snprintf(text, sizeof text, "%.2f s", value);
        else if (value >= 1e-3) std::snprintf(text, sizeof text, "%.3f ms", value * 1e3);
        else std::snprintf(text, sizeof text, "%.2f us", value * 1e6);
        break;
    case Unit::bytes:
        // From 1,048,576 bytes up the text is in MiB, below that in whole KiB: 1,572,864 gives
        // "1.50 MiB", 2,048 gives "2 KiB".
        if (value >= 1 << 20) std::snprintf(text, sizeof text, "%.2f MiB", value / (1 << 20));
        else std::snprintf(text, sizeof text, "%.0f KiB", value / 1024);
        break;
    case Unit::times:
        std::snprintf(text, sizeof text, value < 10 ? "%.2fx" : "%.1fx", value);
        break;
    case Unit::share:
        std::snprintf(text, sizeof text, "%.1f %%", value * 100);
        break;
    case Unit::count:
        std::snprintf(text, sizeof text, "%.0f", value);
        break;
    }
    return text;
}

// Names the unscaled unit, because print_json writes the raw value: 0.0123 goes out with "s", not
// as milliseconds.
const char *unit_name(Unit unit) {
    switch (unit) {
    case Unit::instructions_per_second: return "instructions/s";
    case Unit::seconds: return "s";
    case Unit::bytes: return "bytes";
    case Unit::times: return "times";
    case Unit::share: return "fraction";
    case Unit::count: return "count";
    }
    return "";
}

namespace {

// "   (previous 12.3 ms: 2.00x better)", or nothing without a figure to compare.
std::string compared(const Figure &f, const char *what, std::optional<double> other) {
    auto gain = f.gain(other);
    // A gain exists only when other holds a value, so *other can be read below.
    if (!gain) return "";
    char text[128];
    // A gain below 1 is turned over and called worse, so 0.5 reads "2.00x worse".
    std::snprintf(text, sizeof text, "   (%s %s: %.2fx %s)", what, format_value(f.unit, *other).c_str(),
                  *gain >= 1 ? *gain : 1 / *gain, *gain >= 1 ? "better" : "worse");
    return text;
}

}  // namespace

void print_text(const std::vector<Figure> &figures, const std::string &baseline_name,
                const std::string &against_name) {
    std::printf("\n");
    for (const Figure &f : figures) {
        std::printf("%-46s %22s%s%s\n", f.label.c_str(), format_value(f.unit, f.value).c_str(),
                    compared(f, "against", f.against).c_str(), compared(f, "previous", f.previous).c_str());
        std::printf("    %s\n    $ %s\n", f.meaning.c_str(), f.command.c_str());
    }
    if (!against_name.empty()) std::printf("\nmeasured against, run by run: %s\n", against_name.c_str());
    if (!baseline_name.empty()) std::printf("\nprevious figures: %s\n", baseline_name.c_str());
}

namespace {

std::string quoted(const std::string &text) {
    std::string out = "\"";
    // The bytes are taken as unsigned so that those from 0x80 up, as in UTF-8 text, pass through
    // unchanged; as negative chars they would fall into the control-character branch.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

}  // namespace

void print_json(const std::vector<Figure> &figures, const std::string &host) {
    std::printf("{\n  \"host\": %s,\n  \"figures\": [\n", quoted(host).c_str());
    for (size_t i = 0; i < figures.size(); ++i) {
        const Figure &f = figures[i];
        // key and value first: read_baseline relies on that order.
        std::printf("    {\"key\": %s, \"value\": %.6g, \"unit\": %s, \"better\": %s, \"label\": %s, "
                    "\"meaning\": %s, \"command\": %s",
                    quoted(f.key).c_str(), f.value, quoted(unit_name(f.unit)).c_str(),
                    f.higher_is_better ? "\"higher\"" : "\"lower\"", quoted(f.label).c_str(),
                    quoted(f.meaning).c_str(), quoted(f.command).c_str());
        // An absent comparison leaves its field out altogether, so a reader must not expect it in
        // each figure.
        if (f.previous) std::printf(", \"previous\": %.6g", *f.previous);
        if (f.against) std::printf(", \"against\": %.6g", *f.against);
        std::printf("}%s\n", i + 1 < figures.size() ? "," : "");
    }
    std::printf("  ]\n}\n");
}

std::map<std::string, double> read_baseline(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the baseline " + path);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    // Matches the exact spacing and field order print_json writes, so a change there must be made
    // here too. Keys with characters outside a-z, 0-9 and underscore are passed over. Quotes
    // inside labels are written escaped, so their text cannot pass for a key.
    static const std::regex figure(R"re("key": "([a-z0-9_]+)", "value": ([-+0-9.eE]+))re");
    std::map<std::string, double> values;
    // The iterator points into all, which must stay alive and unchanged during the loop. If a key
    // occurs twice, the later value wins.
    for (auto it = std::sregex_iterator(all.begin(), all.end(), figure); it != std::sregex_iterator(); ++it)
        values[(*it)[1]] = std::stod((*it)[2]);
    if (values.empty()) throw std::runtime_error(path + " holds no figures (expected a file written by --json)");
    return values;
}

}  // namespace d7e::bench
