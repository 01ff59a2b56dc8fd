// The detection matrix of the deliberate kernel faults and the text made
// from it.
#include "detections.h"

#include <algorithm>

namespace d7e {
namespace {

using Kind = Detection::Kind;

// The whole suite stops at its first failing entry; a sound kernel needs
// about 180 ticks for the short suite and 6000 for the long one.
const FaultRun kSuite{{"suiterun"}, 2000, FaultRun::Sound::Exits, 0};
// Same runner with an extra argument, and a budget of its own: 20000 ticks leaves more than three
// times what the long suite needs, so hitting the limit means a hang and not a slow run.
const FaultRun kSuiteLong{{"suiterun", "-long"}, 20000, FaultRun::Sound::Exits, 0};
// The halt test is in no runner's table: it is run on its own.
const FaultRun kStopworld{{"stopworld"}, 2000, FaultRun::Sound::Halts};
// Tests run on their own, to show what they notice beyond the entry at
// which the suite stops.
const FaultRun kStrayref{{"strayref"}, 2000, FaultRun::Sound::Exits, -2};
// The last number is the status a sound kernel gives, and here it is -2, not 0. The matrix rows
// for this run therefore show a fault by the status -1.
const FaultRun kUnmapverify{{"unmapverify"}, 2000, FaultRun::Sound::Exits, -2};
const FaultRun kTumblemix{{"tumblemix"}, 20000, FaultRun::Sound::Exits, 0};
// A sound kernel ends this run with 42, so a row must not treat a nonzero status as a failure in
// itself; the CodeTailLost row expects -2 instead.
const FaultRun kImagerecall{{"imagerecall"}, 2000, FaultRun::Sound::Exits, 42};
// Run alone because the ForkChildNonzero row counts the verdicts this program itself leaves, two
// of them.
const FaultRun kSpawnreap{{"spawnreap"}, 2000, FaultRun::Sound::Exits, 0};

// The probes, each run on its own from the probe store, and their runner,
// which a sound kernel passes as well. A probe that finds a broken promise
// ends with status 1 and a FAIL verdict.
const FaultRun kProbeSleep{{"probe_sleep"}, 2000, FaultRun::Sound::Exits, 0,
                           FaultRun::Store::Probes};
const FaultRun kProbePrint{{"probe_print"}, 2000, FaultRun::Sound::Exits, 0,
                           FaultRun::Store::Probes};
const FaultRun kProbeThreads{{"probe_threads"}, 2000, FaultRun::Sound::Exits, 0,
                             FaultRun::Store::Probes};
const FaultRun kProbeExec{{"probe_exec"}, 2000, FaultRun::Sound::Exits, 0,
                          FaultRun::Store::Probes};
// No row of the matrix points at this run; it is reached only through kRuns, as one more run that
// a sound kernel has to pass.
const FaultRun kProbes{{"probes"}, 3000, FaultRun::Sound::Exits, 0, FaultRun::Store::Probes};

// What fault_runs() hands out. A run defined above is not picked up by itself: it has to be added
// here too, or callers of fault_runs() miss it even when a matrix row uses it. The entries are the
// same objects that Detection::run points at, so the two can be matched by address.
const FaultRun *const kRuns[] = {&kSuite,       &kSuiteLong,   &kStopworld,    &kStrayref,
                                 &kUnmapverify, &kTumblemix,   &kImagerecall,  &kSpawnreap,
                                 &kProbeSleep,  &kProbePrint,  &kProbeThreads, &kProbeExec,
                                 &kProbes};

// An empty status means that the entry fails with some status other than the expected one, where
// the exact number is not promised. An empty log_line means that no log text is claimed.
Detection entry_fails(const FaultRun &run, const char *entry, std::optional<int32_t> status,
                      const char *log_line = "") {
    // The initialisers are positional: kind, run, subject, status, log line, reason. fail_verdicts
    // and runner_status are left at their defaults here, and the two matrix rows that need other
    // values set them afterwards.
    return {Kind::EntryFails, &run, entry, status, log_line, ""};
}

// For a run whose exit status looks right, so that only the FAIL verdicts the host counts give the
// fault away. The label keeps its final colon, as in "helloline:".
Detection verdict_fails(const FaultRun &run, const char *label) {
    return {Kind::VerdictFails, &run, label, std::nullopt, "", ""};
}

// An empty label says that the program leaves no verdict and the status alone tells. The status is
// required here, unlike in entry_fails.
Detection program_fails(const FaultRun &run, const char *label, int32_t status,
                        const char *log_line = "") {
    return {Kind::ProgramFails, &run, label, status, log_line, ""};
}

// For an entry that keeps running until the run's max_ticks are used up; blocked() is for one
// where no thread can run any more.
Detection watchdog(const FaultRun &run, const char *entry) {
    return {Kind::Watchdog, &run, entry, std::nullopt, "", ""};
}

Detection blocked(const FaultRun &run, const char *entry) {
    return {Kind::Blocked, &run, entry, std::nullopt, "", ""};
}

// The run named here is one that passes in spite of the fault, and the reason says why. A row may
// still hold a real detection next to it.
Detection not_detected(const FaultRun &run, const char *reason) {
    return {Kind::NotDetected, &run, "", std::nullopt, "", reason};
}

// The probe exits with status 1 and its one FAIL verdict.
Detection probe_fails(const FaultRun &probe) {
    // The label is built from the program name, so kProbeExec gives "probe_exec:". This reads
    // probe.program while kMatrix is being initialised, so the runs must stay defined above the
    // matrix.
    return {Kind::ProgramFails, &probe, probe.program[0] + ":", 1, "", ""};
}

// One row per fault, listing what gives it away. The order of the rows is the order of the printed
// matrix, and the order inside a row is the order of the names in detecting_tests() and of the
// clauses joined by "; and ".
const std::vector<FaultDetections> kMatrix = {
    {Fault::ExecNewTid,
     {entry_fails(kSuiteLong, "wreckmill", std::nullopt),
      program_fails(kTumblemix, "tumblemix:", -1), probe_fails(kProbeExec)}},
    {Fault::ForkWrongId,
     {entry_fails(kSuite, "spawnreap", -1), program_fails(kTumblemix, "tumblemix:", -1),
      probe_fails(kProbeExec)}},
    {Fault::WaitStatusLost,
     {entry_fails(kSuite, "runplain", 0), probe_fails(kProbeExec)}},
    {Fault::WaitStatusWrong,
     {entry_fails(kSuite, "runplain", 2), program_fails(kTumblemix, "", -1),
      probe_fails(kProbeExec)}},
    {Fault::WaitWrongId,
     {entry_fails(kSuite, "spawnreap", -1), probe_fails(kProbeExec)}},
    {Fault::WaitChildlessBlocks,
     {blocked(kSuiteLong, "wreckmill"), probe_fails(kProbeExec)}},
    {Fault::ExecMissingSucceeds,
     {entry_fails(kSuite, "runmissing", -1,
                  "(^_^)_runmissing:exec() did not return an error code"),
      probe_fails(kProbeExec)}},
    {Fault::ExecDropsArgs,
     {entry_fails(kSuiteLong, "wreckmill", -50), probe_fails(kProbeExec)}},
    {Fault::GettidUnstable,
     {entry_fails(kSuite, "selfident", -1), probe_fails(kProbeExec),
      // The two threads of spawn_thread tell each other apart by gettid, so
      // both end; the status the probe recorded at its start says it failed.
      program_fails(kProbeThreads, "", 1)}},
    {Fault::PrintFails,
     {verdict_fails(kSuite, "helloline:"), probe_fails(kProbePrint)}},
    {Fault::PrintLosesText,
     {not_detected(kSuiteLong,
                   "helloline checks only the result of print, and no kernel test reads the "
                   "console"),
      probe_fails(kProbePrint)}},
    {Fault::BssNotZeroed,
     {entry_fails(kSuite, "imageprobe", 42, "(^_^)_imageprobe:.bss not zeroed")}},
    {Fault::DataTailLost,
     {entry_fails(kSuite, "imageprobe", 42, "(^_^)_imageprobe:.data contains wrong value")}},
    {Fault::CodeTailLost,
     {program_fails(kImagerecall, "", -2, "(^_^)_imagerecall:first called worked"),
      program_fails(kSuite, "", -2)}},
    {Fault::GrantOverStack,
     {entry_fails(kSuiteLong, "grant_frames", 71, "(^_^)_grant_frames:died on 0")}},
    {Fault::GrantOverImage,
     {entry_fails(kSuiteLong, "grant_frames", 71, "(^_^)_grant_frames:died on 1")}},
    {Fault::GrantHuge,
     {entry_fails(kSuiteLong, "grant_frames", 71, "(^_^)_grant_frames:died on 2")}},
    {Fault::GrantNotZeroed,
     {entry_fails(kSuite, "unmapcheck", -1, "allocated page not zeroed at 40000000"),
      program_fails(kUnmapverify, "unmapverify:", -1, "allocated page not zeroed at 40002000")}},
    {Fault::RemoveKeepsPages,
     {entry_fails(kSuite, "unmapcheck", -1,
                  "grant_frames failed to allocated 8192 bytes at 40000000"),
      program_fails(kUnmapverify, "unmapverify:", -1, "(^_^)_unmapverify:pages not really removed")}},
    {Fault::ImageWritable,
     {entry_fails(kSuite, "guardcheck", -1,
                  "(^_^)_guardcheck:Err -1 on line 33: `(status == -2)'")}},
    {Fault::KernelMemoryReadable,
     {entry_fails(kSuite, "guardcheck", -1,
                  "(^_^)_guardcheck:Err -1 on line 52: `status == -2'")}},
    {Fault::FaultNotFatal,
     {entry_fails(kSuite, "guardcheck", -1,
                  "(^_^)_guardcheck:Err -1 on line 52: `status == -2'"),
      program_fails(kStrayref, "strayref:", -1), program_fails(kUnmapverify, "unmapverify:", -1)}},
    {Fault::KillStatus,
     {entry_fails(kSuite, "guardcheck", -1,
                  "(^_^)_guardcheck:Err -1 on line 52: `status == -2'"),
      program_fails(kStrayref, "", -1), program_fails(kUnmapverify, "", -1)}},
    {Fault::HaltReturns,
     {program_fails(kStopworld, "stopworld:", -1)}},
    {Fault::YieldToDescheduled,
     {watchdog(kSuite, "parkwake"), probe_fails(kProbeThreads)}},
    {Fault::SpawnOtherStack,
     {watchdog(kSuite, "twinshare"), probe_fails(kProbeThreads)}},
    {Fault::SpawnReturnsId,
     {watchdog(kSuite, "twinshare"), probe_fails(kProbeThreads)}},
    {Fault::SleepReturnsEarly,
     {not_detected(kSuiteLong,
                   "dozecheck reports success whatever sleep does, and no test measures how "
                   "long a sleep lasts"),
      probe_fails(kProbeSleep)}},
    {Fault::SleepNeverWakes,
     {blocked(kSuite, "dozecheck")}},
    {Fault::MakeRunnableFails,
     {blocked(kSuite, "parkwake"), probe_fails(kProbeThreads)}},
    {Fault::DescheduleReturns,
     {verdict_fails(kSuite, "parkwake:"), probe_fails(kProbeThreads)}},
    {Fault::ForkChildNonzero,
     {[] {
         // Parent and child both take the parent's side, so both fail.
         Detection d = program_fails(kSpawnreap, "spawnreap:", -1);
         // Makes shows() write "and 2 FAIL verdicts for" in place of "and a FAIL verdict for".
         d.fail_verdicts = 2;
         return d;
     }()}},
    {Fault::ExitStatusLost,
     {[] {
         // The runner's own failure status is lost too: only its FAILED line tells.
         Detection d = entry_fails(kSuite, "runplain", 0);
         // Any value but 0xDEAD makes shows() add the clause about the status of `suiterun`
         // itself, so 0 has to be set explicitly to be reported.
         d.runner_status = 0;
         return d;
     }(),
      probe_fails(kProbeExec)}},
    {Fault::PrintDropsLastByte,
     {not_detected(kSuiteLong, "no kernel test reads the console"), probe_fails(kProbePrint)}},
    {Fault::SleepCutShort,
     {not_detected(kSuiteLong, "dozecheck wakes up as it should, only too soon, and no test "
                               "measures how long a sleep lasts"),
      probe_fails(kProbeSleep)}},
    {Fault::SpawnWrongId,
     {not_detected(kSuite, "twinshare checks only that spawn_thread's result is positive"),
      probe_fails(kProbeThreads)}},
    {Fault::ExecCutsArgs,
     {not_detected(kSuiteLong, "wreckmill's arguments are all shorter than 15 bytes"),
      probe_fails(kProbeExec)}},
};

std::string quoted(const std::string &text) { return "`" + text + "`"; }

const char kFooter[] =
    "Each run: d7e-machine run --kernel-fault FAULT --max-ticks N PROGRAM... (a probe_ program "
    "with --store build/probe-store); a sound kernel passes every run.";

}  // namespace

// Joins the words with single spaces, so kSuiteLong gives "suiterun -long". Nothing is quoted: the
// text is for reading, and a word with a space in it would look like two.
std::string FaultRun::command() const {
    std::string text;
    for (const auto &word : program) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Puts one detection into a sentence without a final full stop, because fault_matrix() joins
// several of them with "; and ".
std::string Detection::shows() const {
    std::string run_text = quoted(run->command());
    std::string status_text = status ? std::to_string(*status) : "another status";
    std::string text;
    switch (kind) {
    case Kind::EntryFails:
        text = run_text + ": entry " + quoted(subject) + " FAILED with " +
               (status ? "status " + status_text : "a status other than the expected one");
        // 0xDEAD marks a detection with nothing special to say about the runner. The clause names
        // `suiterun` literally, whatever the run is, so runner_status only makes sense on entries
        // of the suite.
        if (runner_status != 0xDEAD)
            text += ", and `suiterun` itself ends with status " + std::to_string(runner_status);
        break;
    case Kind::VerdictFails:
        text = run_text + " passes, but the host counts FAIL verdicts for " + quoted(subject);
        break;
    case Kind::ProgramFails:
        // Three endings: no label gives "and no verdict", one verdict gives "and a FAIL verdict
        // for", and any other count is written out as a number.
        text = run_text + " exits with status " + status_text +
               (subject.empty() ? " and no verdict"
                : fail_verdicts == 1
                    ? " and a FAIL verdict for " + quoted(subject)
                    : " and " + std::to_string(fail_verdicts) + " FAIL verdicts for " +
                          quoted(subject));
        break;
    case Kind::Watchdog:
        text = run_text + " hangs in " + quoted(subject) + " until the watchdog (--max-ticks " +
               std::to_string(run->max_ticks) + ") fires";
        break;
    case Kind::Blocked:
        text = run_text + " stops in " + quoted(subject) + ": every thread blocked for good";
        break;
    case Kind::NotDetected:
        // Returns at once, so a log line is not mentioned for a fault that the run does not see.
        return "unseen by " + run_text + ", which passes: " + reason;
    }
    if (!log_line.empty()) text += "; the log holds " + quoted(log_line);
    return text;
}

// One real detection is enough: PrintLosesText passes the long suite unseen, but its probe makes
// the row count as detected.
bool FaultDetections::detected() const {
    return std::any_of(detections.begin(), detections.end(),
                       [](const Detection &d) { return d.kind != Detection::Kind::NotDetected; });
}

std::string FaultDetections::detecting_tests() const {
    std::string text;
    for (const auto &d : detections) {
        if (d.kind == Detection::Kind::NotDetected) continue;
        // For ProgramFails the subject may be empty or only a verdict label, so the program's own
        // name is used; the other kinds name the suite entry. CodeTailLost thus gives
        // "imagerecall, suiterun".
        std::string name = d.kind == Detection::Kind::ProgramFails ? d.run->program[0] : d.subject;
        if (!name.empty() && name.back() == ':') name.pop_back();  // a label names its test
        // Skips a name already listed. Both sides are wrapped in separators so that only whole
        // names match: "print" is not found in "probe_print", since ", print," does not occur
        // there.
        if ((", " + text + ",").find(", " + name + ",") != std::string::npos) continue;
        text += (text.empty() ? "" : ", ") + name;
    }
    return text.empty() ? "none" : text;
}

std::span<const FaultRun *const> fault_runs() { return kRuns; }

std::span<const FaultDetections> detection_matrix() { return kMatrix; }

// The name must match exactly. The result points into kMatrix, so the caller does not own it, and
// it is null for an unknown name.
const FaultDetections *detections_of(std::string_view fault_name) {
    // The loop variable has to be a reference, because its address is returned; the address of a
    // copy would dangle.
    for (const auto &row : kMatrix)
        if (row.entry().name == fault_name) return &row;
    return nullptr;
}

// A width of 0 gives a table with one line per fault, however long the lines get; any other width
// gives a block per fault, wrapped to that width.
std::string fault_matrix(size_t width) {
    if (width > 0) {
        // Narrow enough for a terminal: a block per fault.
        std::string out;
        for (const auto &row : kMatrix) {
            const FaultEntry &entry = row.entry();
            std::string shows;
            for (const auto &d : row.detections)
                shows += (shows.empty() ? "" : "; and ") + d.shows();
            out += entry.name + "\n";
            out += wrapped("  breaks: ", entry.promise, width);
            out += wrapped("  detected by: ", row.detecting_tests(), width);
            out += wrapped("  shows: ", shows, width);
        }
        return out + "\n" +
               wrapped("", kFooter, width);
    }
    struct Row {
        std::string fault, promise, tests, shows;
    };
    // The headings are an ordinary first row, so they take part in the column widths below and are
    // padded like the rest.
    std::vector<Row> rows{{"fault", "promise broken", "detected by", "how it shows"}};
    for (const auto &row : kMatrix) {
        std::string shows;
        for (const auto &d : row.detections) shows += (shows.empty() ? "" : "; and ") + d.shows();
        rows.push_back({row.entry().name, row.entry().promise, row.detecting_tests(), shows});
    }
    // The last column has no width: nothing follows it, so it is left unpadded.
    size_t w_fault = 0, w_promise = 0, w_tests = 0;
    for (const auto &r : rows) {
        w_fault = std::max(w_fault, r.fault.size());
        w_promise = std::max(w_promise, r.promise.size());
        w_tests = std::max(w_tests, r.tests.size());
    }
    // The width must not be less than the text's size, or the unsigned subtraction wraps round to
    // a huge count. This holds because each width is the maximum over all rows, headings included.
    auto pad = [](const std::string &text, size_t width) {
        return text + std::string(width - text.size(), ' ');
    };
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        out += pad(r.fault, w_fault) + " | " + pad(r.promise, w_promise) + " | " +
               pad(r.tests, w_tests) + " | " + r.shows + "\n";
        // The rule goes under the headings only. Its "-+-" joints are as wide as the " | "
        // separators, so they line up, and the 12 dashes at the end match the length of "how it
        // shows".
        if (i == 0)
            out += std::string(w_fault, '-') + "-+-" + std::string(w_promise, '-') + "-+-" +
                   std::string(w_tests, '-') + "-+-" + std::string(12, '-') + "\n";
    }
    // In the table form the footer stays on one line, as the rows do.
    out += "\n" + std::string(kFooter) + "\n";
    return out;
}

}  // namespace d7e
