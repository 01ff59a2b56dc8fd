// The simulation host: an observer of the magic instruction. It keeps the
// host log, the test verdicts and failure marks, and types scripted lines
// into buffers that programs offer it. It never changes guest state except
// by writing a scripted line into an offered buffer; bad pointers in a
// command are ignored.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/counter.h"
#include "host/line_file.h"
#include "host/verdicts.h"
#include "memory/guest_memory.h"

namespace d7e {

// Who gave a command: the program of the calling task and the tick it
// came at, for reports that say where and when a verdict came from.
struct Reporter {
    std::string_view program;
    uint64_t tick = 0;
};

// Told of every log line and verdict as it arrives, for reports that need
// more than the counts the host keeps (the JUnit file).
class HostObserver {
public:
    virtual ~HostObserver() = default;
    virtual void log_line(std::string_view text, const Reporter &who) = 0;
    virtual void verdict(const Verdict &verdict, const Reporter &who) = 0;
};

class SimHost {
public:
    struct Settings {
        std::vector<std::string> scripted_lines;   // --type, in order
        std::filesystem::path log_file;            // --log; empty: lines are only counted
        uint64_t log_limit = kDefaultLogLimit;     // --log-limit: bytes the file may hold
        bool stop_when_script_used_up = false;     // headless: stop on the next offer
        HostObserver *observer = nullptr;          // not owned; may be null
    };

    explicit SimHost(Settings settings);

    enum class Result {
        Continue,         // carry on running the guest
        ScriptFinished,   // every scripted line was used and another was asked for
    };

    // One magic instruction, with the registers as they stood at it.
    //  - log: the zero-terminated text at %ecx (at most 4096 bytes) becomes
    //    one log line, written and flushed to the log file at once (see
    //    LineFile); control bytes in it are written there as escapes.
    //  - verdict: label at %ecx; passed only when %edx is exactly 1.
    //  - failure mark: counted.
    //  - offer line: the next scripted line, cut to %edx - 1 bytes, and a
    //    zero go to %ecx; an empty scripted line is delivered as "\n".
    //    Buffers shorter than 2 bytes or not writable leave the line for
    //    the next offer. With no line left the buffer is untouched.
    // Unknown codes and unreadable texts are ignored. who is handed on to
    // the observer.
    Result command(uint32_t ebx, uint32_t ecx, uint32_t edx, GuestMemory &memory,
                   const Reporter &who = {});

    // The text the last command wrote into an offered buffer, without its
    // zero; empty when that command delivered no line. Whoever serves the
    // offer echoes it on the console, as a typed line would be.
    const std::string &delivered_line() const { return delivered_; }

    // A line of the machine's own in the log (a kill report not shown).
    void note(std::string_view text);
    // The log's last lines (kept whether or not there is a log file).
    std::vector<std::string> log_tail() const { return {recent_.begin(), recent_.end()}; }

    const LineFile &log() const { return log_; }
    const VerdictTally &verdicts() const { return verdicts_; }
    uint64_t failure_marks() const { return failure_marks_.value(); }

    // Lines for standard error when the machine stops: the verdicts with
    // the first failures named, failure marks, and a truncated log file;
    // nothing if there is nothing to say.
    std::vector<std::string> summary() const;

private:
    void record_verdict(uint32_t label_addr, uint32_t word, GuestMemory &memory, const Reporter &who);
    Result offer_line(uint32_t buf, int32_t len, GuestMemory &memory);
    void add_to_log(std::string_view text);

    Settings settings_;
    size_t next_line_ = 0;
    std::string delivered_;
    LineFile log_;
    std::deque<std::string> recent_;   // the last lines of the log
    VerdictTally verdicts_;
    Counter failure_marks_;
};

}  // namespace d7e
