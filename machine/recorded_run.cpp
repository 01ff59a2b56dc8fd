// A recorded run's command line taken over, and its store compared.
#include "recorded_run.h"

#include "command.h"
#include "outcome.h"
#include "replay/digest.h"
#include "ui/frontend.h"

namespace d7e {

// Works in three steps: read the recording and check its build, refuse options that contradict the
// recorded ones, then replace o and boot with the recorded values and put this run's outputs back.
// On a refusal o and boot are left as they came; recording may already be filled by then.
int take_recorded_run(Options &o, bool &boot, std::optional<d7e::Recording> &recording) {
    // A copy, because o is overwritten further down while the options given here are still needed;
    // file below also refers into it.
    const Options given = o;
    const Options none;
    // With both options set, the restore file is the one read.
    bool restoring = !given.restore.empty();
    const std::string &file = restoring ? given.restore : given.replay;
    std::string why;
    recording = d7e::read_recording(file, why);
    if (!recording) {
        d7e::print_diagnostic(std::string("machine: cannot ") + (restoring ? "restore " : "replay ") + file + ": " + why);
        return kExitUsage;
    }
    std::string build = d7e::machine_build_id();
    // Checked before the recorded command line is parsed, so a recording from another build ends
    // as a divergence and not as a usage error.
    if (recording->header.build != build) {
        d7e::print_diagnostic("machine: replay diverged before it started: " + file +
                              " was recorded by another build of the machine (build " +
                              recording->header.build.substr(0, 16) + ", this one is " + build.substr(0, 16) +
                              ")");
        return kExitDiverged;
    }
    Command recorded;
    if (parse_command(recording->header.arguments, recorded) >= 0) {
        d7e::print_diagnostic("machine: cannot replay " + file + ": its command line does not parse");
        return kExitUsage;
    }
    // What decides the run comes from the recording; given again, it must
    // say the same.
    const Options &r = recorded.options;
    // An option equal to its default counts as not given, so it cannot conflict: with --hz left
    // out, the recorded rate is taken silently. --no-getchar is refused only when given here and
    // absent from the recording; the other way round it is simply taken over. --max-ticks is
    // compared only for a replay, since a restored run has its own limit.
    const std::pair<const char *, bool> deciding[] = {
        {"--store", given.store != none.store && given.store != r.store},
        {"--add", !given.added.empty() && given.added != r.added},
        {"--memory", given.memory_mib != none.memory_mib && given.memory_mib != r.memory_mib},
        {"--clock", given.clock != none.clock && given.clock != r.clock},
        {"--hz", given.hz != none.hz && given.hz != r.hz},
        {"--keys", !given.keys.empty() && given.keys != r.keys},
        {"--type", !given.type.empty() && given.type != r.type},
        {"--timeout", given.timeout != none.timeout && given.timeout != r.timeout},
        {"--max-ticks", !restoring && given.max_ticks != none.max_ticks && given.max_ticks != r.max_ticks},
        {"--no-getchar", given.no_getchar && !r.no_getchar},
        {"--kernel-fault", !given.kernel_faults.empty() && given.kernel_faults != r.kernel_faults},
        {"PROGRAM", !given.program.empty() && given.program != r.program},
    };
    for (const auto &[option, differs] : deciding) {
        if (!differs) continue;
        d7e::print_diagnostic(std::string("machine: ") + (restoring ? "--restore" : "--replay") +
                              " runs the recorded command line, and " + option +
                              " differs from the recording's; only --screen, --log, --log-limit, --trace, "
                              "--junit, --headless and " + (restoring ? "--max-ticks" : "--replay-pace, --gdb") +
                              " may differ");
        return kExitUsage;
    }
    // The whole set is replaced first and the exceptions are copied back after it. A new option
    // that may differ from the recording needs its own line below, or the recorded value wins.
    o = recorded.options;
    boot = recorded.boot;
    // The recorded run's own record and save targets are dropped, so that this run does not write
    // to them again.
    o.record.clear();
    o.save.clear();
    o.replay = given.replay;
    o.restore = given.restore;
    // A restored run goes on past where the saved one stopped: its own
    // tick limit, if any.
    if (restoring) o.max_ticks = given.max_ticks;
    o.replay_pace = given.replay_pace;
    o.headless = given.headless;
    o.gdb = given.gdb;   // a replay may be debugged: stepping changes nothing it does
    o.gdb_wait = given.gdb_wait;
    o.screen = given.screen;
    o.log = given.log;
    o.log_limit = given.log_limit;
    o.trace = given.trace;
    o.junit = given.junit;
    o.profile = given.profile;   // the profiler changes nothing a run does
    return -1;
}

// Walks both lists in step, like a merge, so both must be sorted by name in std::string order.
// With a, c recorded and a, b, c now, the a entries match, then b sorts before c and is reported
// as new. Two empty lists give an empty string.
std::string first_store_difference(const std::vector<std::pair<std::string, std::string>> &recorded,
                                   const std::vector<std::pair<std::string, std::string>> &now) {
    size_t i = 0, j = 0;
    while (i < recorded.size() || j < now.size()) {
        // The size tests come first: they keep the name comparison from indexing a list that has
        // run out.
        if (j == now.size() || (i < recorded.size() && recorded[i].first < now[j].first))
            return "the store file " + recorded[i].first + " is gone since the recording";
        if (i == recorded.size() || now[j].first < recorded[i].first)
            return "the store file " + now[j].first + " was not in the store when the run was recorded";
        if (recorded[i].second != now[j].second)
            return "the store file " + now[j].first + " changed since the recording (sha256 " +
                   recorded[i].second.substr(0, 16) + " then, " + now[j].second.substr(0, 16) + " now)";
        ++i, ++j;
    }
    return "";
}

}  // namespace d7e
