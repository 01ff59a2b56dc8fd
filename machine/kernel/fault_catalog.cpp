// The table of deliberate kernel faults and the list made from it.
#include "kernel/fault_catalog.h"

#include <algorithm>

namespace d7e {
namespace {

// Keeps one row per deliberate fault (enum value, name, the promise it breaks, what happens
// instead) and answers look-ups and listings from it. The look-ups walk the rows from the top and
// hand out pointers, references or a span into this table, so callers own nothing and no row may
// be changed while the program runs. Row order is what users see, both in fault_names and in the
// two layouts of fault_list. The vector is filled during start-up, so static initialisers in other
// source files must not count on its rows being there.
const std::vector<FaultEntry> kCatalog = {
    {Fault::ExecNewTid, "exec-new-tid", "`exec` keeps the thread id",
     "a successful exec moves the task to a fresh thread id"},
    {Fault::ForkWrongId, "fork-wrong-id", "`fork` returns the child's id",
     "the parent gets the child's id plus one"},
    {Fault::WaitStatusLost, "wait-status-lost", "`wait` delivers the child's exit status",
     "wait reaps the child but never stores its status"},
    {Fault::WaitStatusWrong, "wait-status-wrong", "`wait` delivers the child's exit status",
     "wait stores the status plus one"},
    {Fault::WaitWrongId, "wait-wrong-id", "`wait` returns the id of the child it reaped",
     "wait returns the reaped child's id plus one"},
    {Fault::WaitChildlessBlocks, "wait-childless-blocks", "`wait` fails when the caller has no child left",
     "wait without children blocks the caller for good"},
    {Fault::ExecMissingSucceeds, "exec-missing-succeeds", "`exec` of a missing program fails",
     "exec of a name that is not in the store returns 0"},
    {Fault::ExecDropsArgs, "exec-drops-args", "`exec` hands the new program its argument vector",
     "the new program gets only its own name as argument vector"},
    {Fault::GettidUnstable, "gettid-unstable", "`gettid` returns the same id",
     "every second call of a thread returns its id plus one"},
    {Fault::PrintFails, "print-fails", "`print` returns 0",
     "print writes the bytes and returns -1"},
    {Fault::PrintLosesText, "print-loses-text", "`print` writes the bytes to the console",
     "print returns 0 but the console never shows the bytes"},
    {Fault::BssNotZeroed, "bss-not-zeroed", "the loader zero-fills uninitialised data",
     "uninitialised data hold the byte 0xA5"},
    {Fault::DataTailLost, "data-tail-lost", "the loader loads every page of initialised data",
     "only the first page of a writable segment is loaded; the rest reads as zero"},
    {Fault::CodeTailLost, "code-tail-lost", "the loader loads the whole code section",
     "the last page of code that spans several pages is left as zeros"},
    {Fault::GrantOverStack, "grant-over-stack", "`grant_frames` refuses a range over the stack",
     "such a grant returns 0 and leaves the stack as it was"},
    {Fault::GrantOverImage, "grant-over-image", "`grant_frames` refuses a range over the program image",
     "such a grant returns 0 and leaves the image as it was"},
    {Fault::GrantHuge, "grant-huge", "`grant_frames` refuses a request beyond physical memory",
     "a grant larger than all physical memory returns 0 and maps nothing"},
    {Fault::GrantNotZeroed, "grant-not-zeroed", "granted memory reads as zero, also after reuse",
     "every granted page is filled with the byte 0xA5"},
    {Fault::RemoveKeepsPages, "remove-keeps-pages", "`remove_pages` unmaps the region",
     "remove_pages returns 0 and leaves the region mapped"},
    {Fault::ImageWritable, "image-writable", "read-only image and code are write-protected",
     "the loader maps every segment of the image writable"},
    {Fault::KernelMemoryReadable, "kernel-memory-readable", "an access outside the task's mappings faults",
     "reads below the user range see a read-only page of zeros (writes still fault)"},
    {Fault::FaultNotFatal, "fault-not-fatal", "an unhandled fault kills the task (status -2)",
     "the kernel steps over the faulting instruction and the task goes on"},
    {Fault::KillStatus, "kill-status", "a killed task is reported as -2",
     "killed tasks are reported with -1"},
    {Fault::HaltReturns, "halt-returns", "`halt` stops the machine",
     "halt returns 0 and the machine goes on"},
    {Fault::YieldToDescheduled, "yield-to-descheduled", "`yield` to a descheduled thread is refused",
     "such a yield returns 0 without handing over the processor"},
    {Fault::SpawnOtherStack, "spawn-other-stack", "a new thread starts on its creator's stack pointer",
     "the new thread starts 64 bytes below its creator's stack pointer"},
    {Fault::SpawnReturnsId, "spawn-returns-id", "`spawn_thread` returns 0 in the new thread",
     "the new thread gets its own id, like its creator"},
    {Fault::SleepReturnsEarly, "sleep-returns-early", "`sleep` returns after the caller has slept",
     "sleep returns at once"},
    {Fault::SleepNeverWakes, "sleep-never-wakes", "`sleep` returns once the ticks have passed",
     "a sleeping thread is never woken"},
    {Fault::MakeRunnableFails, "make-runnable-fails", "`make_runnable` wakes a descheduled thread",
     "make_runnable leaves the thread descheduled and returns -1"},
    {Fault::DescheduleReturns, "deschedule-returns", "`deschedule` blocks the caller until `make_runnable`",
     "deschedule returns 0 at once"},
    {Fault::ForkChildNonzero, "fork-child-nonzero", "`fork` returns 0 in the new task",
     "the new task gets its own id from fork, as if it were the parent"},
    {Fault::ExitStatusLost, "exit-status-lost", "`set_exit_status` records the task's status",
     "set_exit_status is ignored: every task that ends by itself reports 0"},
    {Fault::PrintDropsLastByte, "print-drops-last-byte", "`print` writes every byte to the console",
     "print returns 0 but the last byte of each print never reaches the console"},
    {Fault::SleepCutShort, "sleep-cut-short", "`sleep` lasts the ticks asked for",
     "every sleep ends after one tick"},
    {Fault::SpawnWrongId, "spawn-wrong-id", "`spawn_thread` returns the new thread's id to its creator",
     "the creator gets the new thread's id plus one"},
    {Fault::ExecCutsArgs, "exec-cuts-args", "`exec` hands the new program its arguments whole",
     "each argument is cut to its first 15 bytes"},
};

}  // namespace

// A view of the table, not a copy: it stays valid as long as the table does, which is until the
// program's statics are destroyed.
std::span<const FaultEntry> fault_catalog() { return kCatalog; }

// Matches the whole name, case included; a prefix such as "exec" finds nothing. Should two rows
// share a name, the upper one hides the lower.
const FaultEntry *find_fault(std::string_view name) {
    for (const auto &entry : kCatalog)
        if (entry.name == name) return &entry;
    // An unknown name is an ordinary outcome here, so callers have to test for null before using
    // the entry.
    return nullptr;
}

// Returns a reference, so unlike find_fault it has no way to report a miss. A Fault value added
// without a row would silently get the texts of the first row, exec-new-tid; add the row together
// with the enumerator.
const FaultEntry &fault_entry(Fault fault) {
    for (const auto &entry : kCatalog)
        if (entry.fault == fault) return entry;
    return kCatalog.front();  // unreachable: every fault has its entry
}

std::vector<std::string> fault_names() {
    std::vector<std::string> names;
    for (const auto &entry : kCatalog) names.push_back(entry.name);
    return names;
}

// Fills lines greedily up to width bytes; line comes in as the prefix, and its length becomes the
// indent of every following line. With prefix "ab: ", text "one two three" and width 11, "ab: one
// two" is exactly 11 long and stays whole, then "three" would make 17, so it goes to a second line
// after four spaces.
std::string wrapped(std::string line, const std::string &text, size_t width) {
    const size_t indent = line.size();
    std::string out;
    bool fresh = true;   // nothing after the prefix or the indent yet
    size_t start = 0;
    while (start < text.size()) {
        // At the last word find gives npos, which min turns into the end of the text.
        size_t end = std::min(text.find(' ', start), text.size());
        std::string word = text.substr(start, end - start);
        // After the last word this is one past the text's size, so the loop has to test with < and
        // not with !=.
        start = end + 1;
        // Leading or doubled spaces yield empty words; skipping them leaves single spaces between
        // words.
        if (word.empty()) continue;
        // The 1 is the joining space. Without the fresh test, a word too long for the width would
        // push out a line holding only the prefix or indent; as it is, such a word overruns the
        // width on a line of its own.
        if (!fresh && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = std::string(indent, ' ');
            fresh = true;
        }
        if (!fresh) line += ' ';
        line += word;
        fresh = false;
    }
    // The line being built has not been written yet, so it is added here; for empty text the
    // result is the prefix and a newline.
    return out + line + "\n";
}

// A width of 0 asks for the table, one row per fault and as wide as its texts need; any other
// width gives wrapped blocks.
std::string fault_list(size_t width) {
    const std::string footer =
        "Each fault: d7e-machine run --kernel-fault FAULT PROGRAM...; the tests that catch "
        "each one, and how, are listed by ./d7e faults.";
    if (width > 0) {
        // Narrow enough for a terminal: a block per fault.
        std::string out;
        for (const auto &entry : kCatalog) {
            out += entry.name + "\n";
            // The two prefixes are 10 and 11 characters long, so each text's continuation lines
            // start under its own first word.
            out += wrapped("  breaks: ", entry.promise, width);
            out += wrapped("  instead: ", entry.misbehaviour, width);
        }
        return out + "\n" + wrapped("", footer, width);
    }
    // Starting from the header lengths, 5 and 14, keeps a column from being narrower than its
    // title even if every entry is shorter.
    size_t w_fault = std::string("fault").size(), w_promise = std::string("promise broken").size();
    for (const auto &entry : kCatalog) {
        w_fault = std::max(w_fault, entry.name.size());
        w_promise = std::max(w_promise, entry.promise.size());
    }
    // Needs w to be at least text.size(): the subtraction is unsigned and would wrap to a huge
    // count. The maxima taken above guarantee it for headers and rows alike.
    auto pad = [](const std::string &text, size_t w) { return text + std::string(w - text.size(), ' '); };
    // Each "-+-" falls under a " | " of the header. The last column is neither measured nor
    // padded, hence its fixed 12 dashes and no trailing blanks in the rows.
    std::string out = pad("fault", w_fault) + " | " + pad("promise broken", w_promise) +
                      " | what the kernel does instead\n" + std::string(w_fault, '-') + "-+-" +
                      std::string(w_promise, '-') + "-+-" + std::string(12, '-') + "\n";
    for (const auto &entry : kCatalog)
        out += pad(entry.name, w_fault) + " | " + pad(entry.promise, w_promise) + " | " +
               entry.misbehaviour + "\n";
    // The footer stays on one line here, since there is no width to wrap it to.
    return out + "\n" + footer + "\n";
}

}  // namespace d7e
