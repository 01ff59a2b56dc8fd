// Option checks, the help text and parse errors in the machine's voice.
#include "command_line.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "cpu/emulator_version.h"
#include "devices/key_schedule.h"
#include "kernel/fault_catalog.h"

#ifndef D7E_VERSION
#define D7E_VERSION "unknown"
#endif

namespace d7e {

namespace {

constexpr const char *kCommands = "run, boot, faults, help and --version";

// The column option descriptions start in.
constexpr size_t kDescriptionColumn = 24;

bool parse_whole(const std::string &text, uint64_t &value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        uint64_t digit = uint64_t(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

std::string in_quotes(const std::string &text) { return "'" + text + "'"; }

// A validator without a description: the help text is written in words
// by whoever declares the option, never made up from its checks.
CLI::Validator check(std::function<std::string(std::string &)> test) {
    return CLI::Validator(std::move(test), "");
}

std::string joined(const std::vector<std::string> &words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += i + 1 == words.size() ? " or " : ", ";
        out += words[i];
    }
    return out;
}

// One entry of a two-column list: the left part, then the text wrapped
// from the description column on (from the next line when the left part
// reaches it).
std::string entry(const std::string &left, const std::string &text) {
    std::string out;
    std::string prefix = left;
    if (text.empty()) return left + "\n";
    if (prefix.size() + 1 >= kDescriptionColumn) {
        out = prefix + "\n";
        prefix.clear();
    }
    prefix.resize(kDescriptionColumn, ' ');
    return out + wrapped(prefix, text, kHelpWidth);
}

// The option of that name, in the app or any of its commands.
const CLI::Option *option_named(const CLI::App &app, const std::string &name) {
    for (const CLI::Option *o : app.get_options())
        if (o->check_name(name)) return o;
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        for (const CLI::Option *o : sub->get_options())
            if (o->check_name(name)) return o;
    return nullptr;
}

}  // namespace

CLI::Validator whole_number(const std::string &unit, uint64_t min, uint64_t max) {
    std::string allowed = "a whole number" + (unit.empty() ? "" : " of " + unit);
    // A limit nobody reaches is not worth its twenty digits.
    bool unbounded = max >= uint64_t(std::numeric_limits<int64_t>::max());
    allowed += unbounded ? ", " + std::to_string(min) + " or more"
                         : " from " + std::to_string(min) + " to " + std::to_string(max);
    return check([=](std::string &text) -> std::string {
        uint64_t value = 0;
        if (parse_whole(text, value) && value >= min && value <= max) return "";
        return in_quotes(text) + " is not " + allowed;
    });
}

CLI::Validator more_than_zero(const std::string &unit) {
    return check([=](std::string &text) -> std::string {
        char *end = nullptr;
        double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && *end == '\0' && std::isfinite(value) && value > 0) return "";
        return in_quotes(text) + " is not a number of " + unit + " more than 0";
    });
}

CLI::Validator one_of(std::vector<std::string> words, const std::string &what) {
    std::string allowed = what.empty() ? "one of " + joined(words) : what;
    return check([=](std::string &text) -> std::string {
        for (const auto &word : words)
            if (text == word) return "";
        return in_quotes(text) + " is not " + allowed;
    });
}

CLI::Validator byte_size(uint64_t min) {
    return check([=](std::string &text) -> std::string {
        static const std::pair<const char *, uint64_t> units[] = {
            {"", 1},         {"b", 1},          {"k", 1ull << 10}, {"kb", 1ull << 10},
            {"kib", 1ull << 10}, {"m", 1ull << 20}, {"mb", 1ull << 20}, {"mib", 1ull << 20},
            {"g", 1ull << 30}, {"gb", 1ull << 30}, {"gib", 1ull << 30}};
        size_t digits = 0;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) digits++;
        std::string unit = text.substr(digits);
        for (char &c : unit) c = char(std::tolower(static_cast<unsigned char>(c)));
        uint64_t number = 0;
        for (const auto &[name, scale] : units) {
            if (unit != name || !parse_whole(text.substr(0, digits), number)) continue;
            if (number > std::numeric_limits<uint64_t>::max() / scale || number * scale < min) break;
            text = std::to_string(number * scale);
            return "";
        }
        return in_quotes(text) + " is not a size of at least " + std::to_string(min) +
               " bytes (a number of bytes, or with a unit: 512K, 64M, 1G)";
    });
}

CLI::Validator key_text() {
    return check([](std::string &text) -> std::string {
        std::string error;
        if (KeySchedule::parse(text, error)) return "";
        // The schedule names itself; the option's name comes first anyway.
        constexpr std::string_view own_name = "--keys: ";
        if (error.starts_with(own_name)) error.erase(0, own_name.size());
        return in_quotes(text) + ": " + error;
    });
}

std::string help_text(const CLI::App &run, const std::string &exit_codes) {
    std::string out = "d7e-machine: runs the programs of the program store on an emulated CPU\n\n";
    out += "Usage:\n";
    out += entry("  d7e-machine run [OPTIONS] PROGRAM [ARG...]",
                 "run one program of the store as the first task (a PROGRAM whose name "
                 "starts with - goes after --)");
    out += entry("  d7e-machine boot [OPTIONS]", "start init, which keeps a shell alive, and idle");
    out += entry("  d7e-machine faults [--width N]",
                 "the deliberate kernel faults: the promise each breaks and what it does "
                 "instead (wrapped to N columns, 80 when not on a terminal)");
    out += entry("  d7e-machine help", "this text");
    out += entry("  d7e-machine --version", "the machine's version and the Unicorn version in use");
    out += "\nOptions of run and boot:\n";
    for (const CLI::Option *o : run.get_options()) {
        if (o == run.get_help_ptr() || o->get_lnames().empty()) continue;
        std::string left = "  --" + o->get_lnames().front();
        if (o->get_type_size() > 0) left += " " + o->get_type_name();
        out += entry(left, o->get_description());
    }
    return out + "\n" + exit_codes;
}

std::string error_line(const CLI::ParseError &error, const CLI::App &app) {
    std::string what = error.what();
    // The option an error names comes first, up to a colon.
    std::string name = what.substr(0, what.find(':'));
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error)) {
        const CLI::Option *o = option_named(app, name);
        std::string type = o ? o->get_type_name() : "a value";
        return "machine: " + name + " needs a value: " + name + " " + type;
    }
    if (dynamic_cast<const CLI::RequiresError *>(&error)) {
        // "--gdb-wait requires --gdb"
        size_t at = what.find(" requires ");
        return "machine: " + what.substr(0, at) + " is allowed only with " + what.substr(at + 10);
    }
    if (dynamic_cast<const CLI::ExtrasError *>(&error)) {
        std::string word = what.substr(what.find(": ") + 2);
        word = word.substr(0, word.find(' '));
        if (word.starts_with("-"))
            return "machine: unknown option " + word + " (d7e-machine help lists them)";
        if (app.get_subcommands().empty())
            return "machine: unknown command " + in_quotes(word) + ": the commands are " + kCommands;
        return "machine: unexpected argument " + in_quotes(word) + " (boot runs init; run takes a PROGRAM)";
    }
    if (dynamic_cast<const CLI::RequiredError *>(&error)) {
        // No command known: the first word, if any, is not one.
        std::string given = app.remaining().empty() ? "" : app.remaining().front();
        if (given.empty()) return "machine: a command is needed: " + std::string(kCommands);
        if (given.starts_with("-"))
            return "machine: unknown option " + given + " (d7e-machine help lists them)";
        return "machine: unknown command " + in_quotes(given) + ": the commands are " + kCommands;
    }
    std::string line = what.substr(0, what.find('\n'));
    return "machine: " + line;
}

std::string version_text() {
    return std::string("d7e-machine ") + D7E_VERSION + " (Unicorn " + emulator_version() + ")\n";
}

}  // namespace d7e
