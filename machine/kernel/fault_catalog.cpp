// The table of deliberate kernel faults and the texts made from it.
#include "kernel/fault_catalog.h"

#include <algorithm>

namespace d7e {
namespace {

using Kind = Detection::Kind;

// The whole suite stops at its first failing entry; a sound kernel needs
// about 180 ticks for the short suite and 6000 for the long one.
const FaultRun kSuite{{"suiterun"}, 2000, FaultRun::Sound::Exits, 0};
const FaultRun kSuiteLong{{"suiterun", "-long"}, 20000, FaultRun::Sound::Exits, 0};
// The halt test is in no runner's table: it is run on its own.
const FaultRun kStopworld{{"stopworld"}, 2000, FaultRun::Sound::Halts};
// Tests run on their own, to show what they notice beyond the entry at
// which the suite stops.
const FaultRun kStrayref{{"strayref"}, 2000, FaultRun::Sound::Exits, -2};
const FaultRun kUnmapverify{{"unmapverify"}, 2000, FaultRun::Sound::Exits, -2};
const FaultRun kTumblemix{{"tumblemix"}, 20000, FaultRun::Sound::Exits, 0};
const FaultRun kImagerecall{{"imagerecall"}, 2000, FaultRun::Sound::Exits, 42};
const FaultRun kSpawnreap{{"spawnreap"}, 2000, FaultRun::Sound::Exits, 0};

const FaultRun *const kRuns[] = {&kSuite,       &kSuiteLong, &kStopworld,   &kStrayref,
                                 &kUnmapverify, &kTumblemix, &kImagerecall, &kSpawnreap};

Detection entry_fails(const FaultRun &run, const char *entry, std::optional<int32_t> status,
                      const char *log_line = "") {
    return {Kind::EntryFails, &run, entry, status, log_line, ""};
}

Detection verdict_fails(const FaultRun &run, const char *label) {
    return {Kind::VerdictFails, &run, label, std::nullopt, "", ""};
}

Detection program_fails(const FaultRun &run, const char *label, int32_t status,
                        const char *log_line = "") {
    return {Kind::ProgramFails, &run, label, status, log_line, ""};
}

Detection watchdog(const FaultRun &run, const char *entry) {
    return {Kind::Watchdog, &run, entry, std::nullopt, "", ""};
}

Detection blocked(const FaultRun &run, const char *entry) {
    return {Kind::Blocked, &run, entry, std::nullopt, "", ""};
}

Detection not_detected(const FaultRun &run, const char *reason) {
    return {Kind::NotDetected, &run, "", std::nullopt, "", reason};
}

const std::vector<FaultEntry> kCatalog = {
    {Fault::ExecNewTid, "exec-new-tid", "`exec` keeps the thread id",
     "a successful exec moves the task to a fresh thread id",
     {entry_fails(kSuiteLong, "wreckmill", std::nullopt),
      program_fails(kTumblemix, "tumblemix:", -1)}},
    {Fault::ForkWrongId, "fork-wrong-id", "`fork` returns the child's id",
     "the parent gets the child's id plus one",
     {entry_fails(kSuite, "spawnreap", -1), program_fails(kTumblemix, "tumblemix:", -1)}},
    {Fault::WaitStatusLost, "wait-status-lost", "`wait` delivers the child's exit status",
     "wait reaps the child but never stores its status",
     {entry_fails(kSuite, "runplain", 0)}},
    {Fault::WaitStatusWrong, "wait-status-wrong", "`wait` delivers the child's exit status",
     "wait stores the status plus one",
     {entry_fails(kSuite, "runplain", 2), program_fails(kTumblemix, "", -1)}},
    {Fault::WaitWrongId, "wait-wrong-id", "`wait` returns the id of the child it reaped",
     "wait returns the reaped child's id plus one",
     {entry_fails(kSuite, "spawnreap", -1)}},
    {Fault::WaitChildlessBlocks, "wait-childless-blocks",
     "`wait` fails when the caller has no child left",
     "wait without children blocks the caller for good",
     {blocked(kSuiteLong, "wreckmill")}},
    {Fault::ExecMissingSucceeds, "exec-missing-succeeds", "`exec` of a missing program fails",
     "exec of a name that is not in the store returns 0",
     {entry_fails(kSuite, "runmissing", -1,
                  "(^_^)_runmissing:exec() did not return an error code")}},
    {Fault::ExecDropsArgs, "exec-drops-args", "`exec` hands the new program its argument vector",
     "the new program gets only its own name as argument vector",
     {entry_fails(kSuiteLong, "wreckmill", -50)}},
    {Fault::GettidUnstable, "gettid-unstable", "`gettid` returns the same id",
     "every second call of a thread returns its id plus one",
     {entry_fails(kSuite, "selfident", -1)}},
    {Fault::PrintFails, "print-fails", "`print` returns 0",
     "print writes the bytes and returns -1",
     {verdict_fails(kSuite, "helloline:")}},
    {Fault::PrintLosesText, "print-loses-text", "`print` writes the bytes to the console",
     "print returns 0 but the console never shows the bytes",
     {not_detected(kSuiteLong,
                   "helloline checks only the result of print, and no kernel test reads the "
                   "console")}},
    {Fault::BssNotZeroed, "bss-not-zeroed", "the loader zero-fills uninitialised data",
     "uninitialised data hold the byte 0xA5",
     {entry_fails(kSuite, "imageprobe", 42, "(^_^)_imageprobe:.bss not zeroed")}},
    {Fault::DataTailLost, "data-tail-lost", "the loader loads every page of initialised data",
     "only the first page of a writable segment is loaded; the rest reads as zero",
     {entry_fails(kSuite, "imageprobe", 42, "(^_^)_imageprobe:.data contains wrong value")}},
    {Fault::CodeTailLost, "code-tail-lost", "the loader loads the whole code section",
     "the last page of code that spans several pages is left as zeros",
     {program_fails(kImagerecall, "", -2, "(^_^)_imagerecall:first called worked"),
      program_fails(kSuite, "", -2)}},
    {Fault::GrantOverStack, "grant-over-stack", "`grant_frames` refuses a range over the stack",
     "such a grant returns 0 and leaves the stack as it was",
     {entry_fails(kSuiteLong, "grant_frames", 71, "(^_^)_grant_frames:died on 0")}},
    {Fault::GrantOverImage, "grant-over-image",
     "`grant_frames` refuses a range over the program image",
     "such a grant returns 0 and leaves the image as it was",
     {entry_fails(kSuiteLong, "grant_frames", 71, "(^_^)_grant_frames:died on 1")}},
    {Fault::GrantHuge, "grant-huge", "`grant_frames` refuses a request beyond physical memory",
     "a grant larger than all physical memory returns 0 and maps nothing",
     {entry_fails(kSuiteLong, "grant_frames", 71, "(^_^)_grant_frames:died on 2")}},
    {Fault::GrantNotZeroed, "grant-not-zeroed",
     "granted memory reads as zero, also after reuse",
     "every granted page is filled with the byte 0xA5",
     {entry_fails(kSuite, "unmapcheck", -1, "allocated page not zeroed at 40000000"),
      program_fails(kUnmapverify, "unmapverify:", -1, "allocated page not zeroed at 40002000")}},
    {Fault::RemoveKeepsPages, "remove-keeps-pages", "`remove_pages` unmaps the region",
     "remove_pages returns 0 and leaves the region mapped",
     {entry_fails(kSuite, "unmapcheck", -1,
                  "grant_frames failed to allocated 8192 bytes at 40000000"),
      program_fails(kUnmapverify, "unmapverify:", -1, "(^_^)_unmapverify:pages not really removed")}},
    {Fault::ImageWritable, "image-writable", "read-only image and code are write-protected",
     "the loader maps every segment of the image writable",
     {entry_fails(kSuite, "guardcheck", -1,
                  "(^_^)_guardcheck:Err -1 on line 33: `(status == -2)'")}},
    {Fault::KernelMemoryReadable, "kernel-memory-readable",
     "an access outside the task's mappings faults",
     "reads below the user range see a read-only page of zeros (writes still fault)",
     {entry_fails(kSuite, "guardcheck", -1,
                  "(^_^)_guardcheck:Err -1 on line 52: `status == -2'")}},
    {Fault::FaultNotFatal, "fault-not-fatal", "an unhandled fault kills the task (status -2)",
     "the kernel steps over the faulting instruction and the task goes on",
     {entry_fails(kSuite, "guardcheck", -1,
                  "(^_^)_guardcheck:Err -1 on line 52: `status == -2'"),
      program_fails(kStrayref, "strayref:", -1), program_fails(kUnmapverify, "unmapverify:", -1)}},
    {Fault::KillStatus, "kill-status", "a killed task is reported as -2",
     "killed tasks are reported with -1",
     {entry_fails(kSuite, "guardcheck", -1,
                  "(^_^)_guardcheck:Err -1 on line 52: `status == -2'"),
      program_fails(kStrayref, "", -1), program_fails(kUnmapverify, "", -1)}},
    {Fault::HaltReturns, "halt-returns", "`halt` stops the machine",
     "halt returns 0 and the machine goes on",
     {program_fails(kStopworld, "stopworld:", -1)}},
    {Fault::YieldToDescheduled, "yield-to-descheduled",
     "`yield` to a descheduled thread is refused",
     "such a yield returns 0 without handing over the processor",
     {watchdog(kSuite, "parkwake")}},
    {Fault::SpawnOtherStack, "spawn-other-stack",
     "a new thread starts on its creator's stack pointer",
     "the new thread starts 64 bytes below its creator's stack pointer",
     {watchdog(kSuite, "twinshare")}},
    {Fault::SpawnReturnsId, "spawn-returns-id", "`spawn_thread` returns 0 in the new thread",
     "the new thread gets its own id, like its creator",
     {watchdog(kSuite, "twinshare")}},
    {Fault::SleepReturnsEarly, "sleep-returns-early", "`sleep` returns after the caller has slept",
     "sleep returns at once",
     {not_detected(kSuiteLong,
                   "dozecheck reports success whatever sleep does, and no test measures how "
                   "long a sleep lasts")}},
    {Fault::SleepNeverWakes, "sleep-never-wakes", "`sleep` returns once the ticks have passed",
     "a sleeping thread is never woken",
     {blocked(kSuite, "dozecheck")}},
    {Fault::MakeRunnableFails, "make-runnable-fails",
     "`make_runnable` wakes a descheduled thread",
     "make_runnable leaves the thread descheduled and returns -1",
     {blocked(kSuite, "parkwake")}},
    {Fault::DescheduleReturns, "deschedule-returns",
     "`deschedule` blocks the caller until `make_runnable`",
     "deschedule returns 0 at once",
     {verdict_fails(kSuite, "parkwake:")}},
    {Fault::ForkChildNonzero, "fork-child-nonzero", "`fork` returns 0 in the new task",
     "the new task gets its own id from fork, as if it were the parent",
     {[] {
         // Parent and child both take the parent's side, so both fail.
         Detection d = program_fails(kSpawnreap, "spawnreap:", -1);
         d.fail_verdicts = 2;
         return d;
     }()}},
    {Fault::ExitStatusLost, "exit-status-lost", "`set_exit_status` records the task's status",
     "set_exit_status is ignored: every task that ends by itself reports 0",
     {[] {
         // The runner's own failure status is lost too: only its FAILED line tells.
         Detection d = entry_fails(kSuite, "runplain", 0);
         d.runner_status = 0;
         return d;
     }()}},
};

std::string quoted(const std::string &text) { return "`" + text + "`"; }

}  // namespace

std::string FaultRun::command() const {
    std::string text;
    for (const auto &word : program) text += (text.empty() ? "" : " ") + word;
    return text;
}

std::string Detection::shows() const {
    std::string run_text = quoted(run->command());
    std::string status_text = status ? std::to_string(*status) : "another status";
    std::string text;
    switch (kind) {
    case Kind::EntryFails:
        text = run_text + ": entry " + quoted(subject) + " FAILED with " +
               (status ? "status " + status_text : "a status other than the expected one");
        if (runner_status != 0xDEAD)
            text += ", and `suiterun` itself ends with status " + std::to_string(runner_status);
        break;
    case Kind::VerdictFails:
        text = run_text + " passes, but the host counts FAIL verdicts for " + quoted(subject);
        break;
    case Kind::ProgramFails:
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
        return "not detected: " + run_text + " passes; " + reason;
    }
    if (!log_line.empty()) text += "; the log holds " + quoted(log_line);
    return text;
}

bool FaultEntry::detected() const {
    return std::any_of(detections.begin(), detections.end(),
                       [](const Detection &d) { return d.kind != Detection::Kind::NotDetected; });
}

std::string FaultEntry::detecting_tests() const {
    std::string text;
    for (const auto &d : detections) {
        if (d.kind == Detection::Kind::NotDetected) continue;
        std::string name = d.kind == Detection::Kind::ProgramFails ? d.run->program[0] : d.subject;
        if (!name.empty() && name.back() == ':') name.pop_back();  // a label names its test
        if ((", " + text + ",").find(", " + name + ",") != std::string::npos) continue;
        text += (text.empty() ? "" : ", ") + name;
    }
    return text.empty() ? "none" : text;
}

std::span<const FaultEntry> fault_catalog() { return kCatalog; }

std::span<const FaultRun *const> fault_runs() { return kRuns; }

const FaultEntry *find_fault(std::string_view name) {
    for (const auto &entry : kCatalog)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::vector<std::string> fault_names() {
    std::vector<std::string> names;
    for (const auto &entry : kCatalog) names.push_back(entry.name);
    return names;
}

namespace {

// prefix and text as lines of at most width columns, broken between
// words (a word longer than a line stands alone); the lines after the
// first are indented as far as the prefix reaches.
std::string wrapped(std::string line, const std::string &text, size_t width) {
    const size_t indent = line.size();
    std::string out;
    bool fresh = true;   // nothing after the prefix or the indent yet
    size_t start = 0;
    while (start < text.size()) {
        size_t end = std::min(text.find(' ', start), text.size());
        std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        if (!fresh && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = std::string(indent, ' ');
            fresh = true;
        }
        if (!fresh) line += ' ';
        line += word;
        fresh = false;
    }
    return out + line + "\n";
}

}  // namespace

std::string fault_matrix(size_t width) {
    if (width > 0) {
        // Narrow enough for a terminal: a block per fault.
        std::string out;
        for (const auto &entry : kCatalog) {
            std::string shows;
            for (const auto &d : entry.detections)
                shows += (shows.empty() ? "" : "; and ") + d.shows();
            out += entry.name + "\n";
            out += wrapped("  breaks: ", entry.promise, width);
            out += wrapped("  detected by: ", entry.detecting_tests(), width);
            out += wrapped("  shows: ", shows, width);
        }
        return out + "\n" +
               wrapped("", "Each fault: d7e-machine run --kernel-fault FAULT --max-ticks N "
                           "PROGRAM...; a sound kernel passes every run.", width);
    }
    struct Row {
        std::string fault, promise, tests, shows;
    };
    std::vector<Row> rows{{"fault", "promise broken", "detected by", "how it shows"}};
    for (const auto &entry : kCatalog) {
        std::string shows;
        for (const auto &d : entry.detections) shows += (shows.empty() ? "" : "; and ") + d.shows();
        rows.push_back({entry.name, entry.promise, entry.detecting_tests(), shows});
    }
    size_t w_fault = 0, w_promise = 0, w_tests = 0;
    for (const auto &r : rows) {
        w_fault = std::max(w_fault, r.fault.size());
        w_promise = std::max(w_promise, r.promise.size());
        w_tests = std::max(w_tests, r.tests.size());
    }
    auto pad = [](const std::string &text, size_t width) {
        return text + std::string(width - text.size(), ' ');
    };
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        out += pad(r.fault, w_fault) + " | " + pad(r.promise, w_promise) + " | " +
               pad(r.tests, w_tests) + " | " + r.shows + "\n";
        if (i == 0)
            out += std::string(w_fault, '-') + "-+-" + std::string(w_promise, '-') + "-+-" +
                   std::string(w_tests, '-') + "-+-" + std::string(12, '-') + "\n";
    }
    out += "\nEach row: d7e-machine run --kernel-fault FAULT --max-ticks N PROGRAM...; "
           "a sound kernel passes every run.\n";
    return out;
}

}  // namespace d7e
