// Naming and formatting. Addresses are named once each (a cache in front
// of the symbol lookup); everything is written in sorted order, so equal
// profiles give equal files.
#include "profile/profile_output.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace d7e {
namespace {

// The three cost columns of the callgrind output. Program code fills only instructions, system
// calls only clock and ticks, so adding them up never mixes the two kinds.
struct Costs {
    uint64_t instructions = 0, clock = 0, ticks = 0;
    void add(const Costs &c) {
        instructions += c.instructions;
        clock += c.clock;
        ticks += c.ticks;
    }
};

// What the profile says of each address of one program.
class Names {
public:
    // Holds a reference, so the program must outlive it. Each program needs a Names of its own,
    // because the caches are keyed by bare address and the same address can be different code in
    // another program.
    explicit Names(const ProgramProfile &p) : program_(p) {}

    const SourcePlace &place(uint32_t pc) {
        auto it = places_.find(pc);
        if (it != places_.end()) return it->second;
        std::optional<SourcePlace> found;
        if (program_.symbols) found = program_.symbols->lookup(pc);
        SourcePlace place = found.value_or(SourcePlace{});
        note(place);
        return places_.emplace(pc, std::move(place)).first->second;
    }
    // The functions active at pc, innermost first: where code was inlined,
    // the inlined function and then each one around it.
    const std::vector<SourcePlace> &frames(uint32_t pc) {
        // The list is never empty: without symbols or frame information it falls back to the
        // single place of pc, so each address of a stack yields at least one function.
        auto it = frames_.find(pc);
        if (it != frames_.end()) return it->second;
        std::vector<SourcePlace> list;
        if (program_.symbols) list = program_.symbols->frames_at(pc);
        if (list.empty()) list.push_back(place(pc));
        for (SourcePlace &p : list) note(p);
        return frames_.emplace(pc, std::move(list)).first->second;
    }
    // A stack (by the convention of ProgramProfile::stacks) as the
    // functions active along it, innermost first.
    std::vector<const SourcePlace *> functions(const std::vector<uint32_t> &stack) {
        // The pointers lead into frames_, so they are good only while this Names lives. Past the
        // first entry a stack holds return addresses, which point behind the call; one less lands
        // inside the call instruction. With 0x1005 as return address, 0x1004 is looked up, so a
        // call that ends a line or function is not charged to what follows it.
        std::vector<const SourcePlace *> list;
        for (size_t i = 0; i < stack.size(); ++i)
            for (const SourcePlace &p : frames(i == 0 ? stack[0] : stack[i] - 1)) list.push_back(&p);
        return list;
    }
    // Call place() for every address first: a function's line is the
    // least of all its places.
    std::string label(const std::string &function) const {
        // A home line of 0 means no line was seen, and the bare name is used.
        auto it = homes_.find(function);
        if (it == homes_.end() || it->second.second == 0) return function;
        return function + " (" + it->second.first + ":" + std::to_string(it->second.second) + ")";
    }
    std::string home_file(const std::string &function) const {
        auto it = homes_.find(function);
        return it == homes_.end() || it->second.first.empty() ? "???" : it->second.first;
    }

private:
    // Names a place without a function "??" and keeps its function's least line.
    void note(SourcePlace &place) {
        if (place.function.empty()) place.function = "??";
        auto &home = homes_[place.function];
        if (place.line > 0 && (home.second == 0 || place.line < home.second)) home = {place.file, place.line};
    }

    const ProgramProfile &program_;
    std::unordered_map<uint32_t, SourcePlace> places_;
    std::unordered_map<uint32_t, std::vector<SourcePlace>> frames_;
    std::map<std::string, std::pair<std::string, int>> homes_;
};

// Names every address a profile holds, so that labels are final.
void name_all(const ProgramProfile &p, Names &names,
              const std::unordered_map<uint32_t, uint64_t> &counts) {
    // The results are dropped; the calls are made to fill homes_. Stacks are walked as well as
    // counts because they can name callers and inlined functions that the counted addresses alone
    // do not.
    for (const auto &[at, n] : counts) names.place(at);
    for (const auto &[stack, n] : p.stacks) names.functions(stack);
    for (const auto &[key, cost] : p.system_calls) names.functions(key.first);
}

// write_callgrind recognises system calls by this prefix, so the two must change together.
std::string system_call_frame(const std::string &name) { return "[sys] " + name; }

// Frames from the outermost, named.
std::vector<std::string> folded_frames(const ProgramProfile &p, Names &names,
                                       const std::vector<uint32_t> &stack) {
    // The program's name is the root, and the loop then reverses the innermost-first list. Testing
    // i before lowering it keeps the unsigned index from wrapping, also when the list is empty.
    std::vector<std::string> frames{p.name};
    auto functions = names.functions(stack);
    for (size_t i = functions.size(); i-- > 0;) frames.push_back(names.label(functions[i]->function));
    return frames;
}

// Builds one folded stack, such as "prog;main (a.c:3);f (a.c:9)".
std::string join(const std::vector<std::string> &frames) {
    std::string text;
    for (const auto &f : frames) text += (text.empty() ? "" : ";") + f;
    return text;
}

}  // namespace

void write_folded(const Profiler &profiler, std::ostream &out) {
    // Stacks that differ in addresses but not in labels become the same text, and their counts are
    // added here. The map spans all programs, so those with the same name merge as well, and it
    // gives the sorted order.
    std::map<std::string, uint64_t> lines;
    for (const auto &p : profiler.programs()) {
        Names names(*p);
        name_all(*p, names, p->per_address());
        for (const auto &[stack, n] : p->stacks) lines[join(folded_frames(*p, names, stack))] += n;
        for (const auto &[key, cost] : p->system_calls) {
            // A call during which the virtual clock did not move would only give a line with
            // weight 0.
            if (cost.clock == 0) continue;
            auto frames = folded_frames(*p, names, key.first);
            frames.push_back(system_call_frame(key.second));
            lines[join(frames)] += cost.clock;
        }
    }
    for (const auto &[stack, n] : lines) out << stack << ' ' << n << '\n';
}

void write_callgrind(const Profiler &profiler, std::ostream &out, const std::string &command) {
    uint64_t total_instructions = 0, total_clock = 0, total_ticks = 0;
    // The header carries the totals, which are known only after all programs are processed, so the
    // body is collected first.
    std::ostringstream body;
    for (const auto &p : profiler.programs()) {
        Names names(*p);
        auto counts = p->per_address();
        name_all(*p, names, counts);
        struct Function {
            // The file is part of the key because the lines of one function can come from several
            // files, such as a header.
            std::map<std::pair<std::string, int>, Costs> self;   // by file and line
            // By the call's file and line and the callee; the calls counted
            // are the samples (or system calls) the call was seen in.
            std::map<std::tuple<std::string, int, std::string>, std::pair<uint64_t, Costs>> calls;
        };
        std::map<std::string, Function> functions;
        // Self costs come from the exact per-address counts, not from the sampled stacks, so they
        // do not depend on the spacing.
        for (const auto &[at, n] : counts) {
            const SourcePlace &s = names.place(at);
            functions[s.function].self[{s.file, s.line}].instructions += n;
            total_instructions += n;
        }
        // Each call on a stack, once however often recursion repeats it.
        auto add_calls = [&](const std::vector<uint32_t> &stack, const std::string *leaf_callee,
                             const Costs &c, uint64_t calls) {
            // Keeps inclusive costs from exceeding what was spent. For a stack of 500 instructions
            // with f, f, f, main, where f calls itself on one line, the pair f to f turns up twice
            // but gets 500 once, not 1000; main to f gets its own 500.
            std::set<std::tuple<std::string, std::string, int, std::string>> seen;
            auto along = names.functions(stack);
            for (size_t i = 0; i < along.size(); ++i) {
                const SourcePlace &caller = *along[i];
                // The list runs innermost first, so the callee of entry i is entry i - 1. The
                // innermost function called nothing, unless a system call is passed as
                // leaf_callee; otherwise the empty name skips it.
                std::string callee = i == 0 ? (leaf_callee ? *leaf_callee : "") : along[i - 1]->function;
                if (callee.empty()) continue;
                if (!seen.insert({caller.function, caller.file, caller.line, callee}).second) continue;
                auto &call = functions[caller.function].calls[{caller.file, caller.line, callee}];
                call.first += calls;
                call.second.add(c);
            }
        };
        for (const auto &[stack, n] : p->stacks) add_calls(stack, nullptr, {n, 0, 0}, 1);
        for (const auto &[key, cost] : p->system_calls) {
            std::string callee = system_call_frame(key.second);
            // The system call appears as a function of its own that holds the cost as self cost,
            // and add_calls passes it up to the callers as inclusive cost. The totals add self
            // costs only, so nothing is counted once per caller.
            functions[callee].self[{"", 0}].add({0, cost.clock, cost.ticks});
            add_calls(key.first, &callee, {0, cost.clock, cost.ticks}, cost.calls);
            total_clock += cost.clock;
            total_ticks += cost.ticks;
        }
        body << "\nob=" << p->name << '\n';
        for (const auto &[name, f] : functions) {
            bool system = name.starts_with("[sys] ");
            std::string home = system ? "(kernel)" : names.home_file(name);
            body << "fl=" << home << "\nfn=" << name << '\n';
            // Tracks the file the reader currently assumes, so that a fi= line is written only on
            // a change. An empty file name means the function's home file.
            std::string file = home;
            auto switch_file = [&](const std::string &to) {
                std::string want = to.empty() || system ? home : to;
                if (want != file) body << "fi=" << want << '\n';
                file = want;
            };
            for (const auto &[where, c] : f.self) {
                switch_file(where.first);
                body << where.second << ' ' << c.instructions << ' ' << c.clock << ' ' << c.ticks << '\n';
            }
            for (const auto &[key, call] : f.calls) {
                const auto &[call_file, line, callee] = key;
                switch_file(call_file);
                bool to_system = callee.starts_with("[sys] ");
                // The callee's file must be the one its own fl= line gives, or a reader would take
                // it for another function; both therefore come from home_file or "(kernel)". The
                // line number before the costs is that of the call in the caller.
                body << "cfl=" << (to_system ? "(kernel)" : names.home_file(callee)) << "\ncfn=" << callee
                     << "\ncalls=" << call.first << " 0\n"
                     << line << ' ' << call.second.instructions << ' ' << call.second.clock << ' '
                     << call.second.ticks << '\n';
            }
            // Returns to the home file if the last cost line belonged to another.
            if (file != home) body << "fi=" << home << '\n';
        }
    }
    // The events line fixes the column order of each cost line and of the summary: instructions,
    // clock, ticks. "positions: line" says that a cost line starts with one line number.
    out << "# callgrind format\nversion: 1\ncreator: d7e-machine\ncmd: " << command
        << "\npositions: line\nevent: Ir : instructions\n"
           "event: SysClock : virtual clock in system calls (instructions)\n"
           "event: SysTicks : clock ticks in system calls\n"
           "events: Ir SysClock SysTicks\nsummary: "
        << total_instructions << ' ' << total_clock << ' ' << total_ticks << '\n'
        << body.str();
}

std::string profile_summary(const Profiler &profiler, size_t top) {
    // A function shared by several programs (a library's) is one row,
    // naming the programs that spent the most in it.
    struct Row {
        uint64_t instructions = 0;
        std::vector<std::pair<uint64_t, std::string>> programs;
    };
    // Keyed by label, not bare name, so functions of the same name with different home lines, such
    // as each program's main, stay apart.
    std::map<std::string, Row> by_label;
    uint64_t total = 0;
    for (const auto &p : profiler.programs()) {
        Names names(*p);
        auto counts = p->per_address();
        name_all(*p, names, counts);
        std::map<std::string, uint64_t> by_function;
        // Summing by function first gives a program one entry per function in a row, however many
        // addresses the function has.
        for (const auto &[at, n] : counts) by_function[names.place(at).function] += n;
        for (const auto &[name, n] : by_function) {
            Row &row = by_label[names.label(name)];
            row.instructions += n;
            row.programs.push_back({n, p->name});
            total += n;
        }
    }
    std::vector<std::pair<std::string, Row>> rows(by_label.begin(), by_label.end());
    // The rows arrive sorted by label and the stable sort keeps that order among equal counts, so
    // equal profiles give equal text.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a.second.instructions > b.second.instructions; });
    constexpr size_t kProgramsNamed = 3;
    std::string text = "profile: " + std::to_string(total) + " instructions; the costliest functions:\n";
    for (size_t i = 0; i < rows.size() && i < top; ++i) {
        auto &[label, row] = rows[i];
        // Programs with equal counts stay in the order they first ran.
        std::stable_sort(row.programs.begin(), row.programs.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        std::string programs;
        for (size_t k = 0; k < row.programs.size() && k < kProgramsNamed; ++k)
            programs += (k ? ", " : "") + row.programs[k].second;
        // Five programs give the three costliest and then " +2".
        if (row.programs.size() > kProgramsNamed)
            programs += " +" + std::to_string(row.programs.size() - kProgramsNamed);
        char line[64];
        // The test of total avoids a division by zero. With 250 of 1000 instructions the share is
        // 25.00%. Only the numbers go through the fixed buffer, where they fit at any 64-bit
        // count; the label, whose length has no bound, is appended as a string.
        std::snprintf(line, sizeof line, "%6.2f%% %12llu  ", total ? 100.0 * double(row.instructions) / double(total) : 0.0,
                      static_cast<unsigned long long>(row.instructions));
        text += line + label + "  [" + programs + "]\n";
    }
    return text;
}

}  // namespace d7e
