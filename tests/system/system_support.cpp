// Scripted-session helpers: temporary stores and headless machine runs.
#include "system_support.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace d7e::test {
namespace fs = std::filesystem;

std::string system_store() { return D7E_SYSTEM_STORE_PATH; }

TempStore::TempStore(const std::vector<Copy> &programs, const std::vector<std::string> &names) {
    // mkdtemp replaces the six X's in place, so the string must be writable and names the real
    // directory only after the call succeeds.
    std::string pattern = (fs::temp_directory_path() / "d7e-store-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    for (const auto &copy : programs)
        fs::copy_file(fs::path(system_store()) / copy.program, dir_ / copy.as);
    // Each temporary stream closes at once, leaving a file of zero length. Opening truncates, so a
    // name that is also a copy's target would empty that program.
    for (const auto &name : names) std::ofstream(dir_ / name, std::ios::binary);
}

TempStore::~TempStore() {
    // The overload taking an error code reports a failed removal there instead of throwing, which
    // must not happen in a destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

MachineRun run_session(const Session &session) {
    std::vector<std::string> args{session.mode, "--headless", "--store", session.store};
    // Every line gets its own --type and stays one argument, so blanks, tabs and even an empty
    // line reach the machine unsplit.
    for (const auto &line : session.typed) args.insert(args.end(), {"--type", line});
    args.insert(args.end(), session.options.begin(), session.options.end());
    // Options that take a list (--type, --keys) would take the program's
    // name too: options with one value go last, right before it.
    args.insert(args.end(), {"--max-ticks", session.max_ticks, "--timeout", "60"});
    args.insert(args.end(), session.program.begin(), session.program.end());
    return run_machine(args);
}

std::string without_ids(const std::string &text, std::vector<int> *ids) {
    // The optional minus lets a negative id match and reach the check below, instead of staying in
    // the text unnoticed.
    static const std::regex process_id("(process|tid) (-?[0-9]+)");
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), process_id);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        int id = std::stoi((*it)[2].str());
        if (id <= 0) throw std::runtime_error("process id not positive: " + (*it)[0].str());
        if (ids) ids->push_back(id);
        // Copies the text since the previous match, then the word with # for its number: "argc 3
        // tid 12" becomes "argc 3 tid #" and 12 goes to ids.
        out += text.substr(last, it->position() - last) + (*it)[1].str() + " #";
        last = it->position() + it->length();
    }
    // With no match, last is still 0 and the text comes back unchanged.
    return out + text.substr(last);
}

std::vector<std::string> numbered_names(const std::string &prefix, int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
        char digits[8];
        // Three digits is a minimum width: index 7 gives "007", but 1000 gives "1000", which sorts
        // before "101".
        std::snprintf(digits, sizeof digits, "%03d", i);
        names.push_back(prefix + digits);
    }
    return names;
}

}  // namespace d7e::test
