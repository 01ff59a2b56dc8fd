// The results of a run as a JUnit XML file, for CI systems that read one:
// a test case per verdict, in the order reported, named by its label and
// grouped by the program that reported it; a failed one holds the host log
// lines of its label. A run that did not end cleanly (timed out, blocked
// for good, the first program killed or failing, a machine error, an
// output not written) adds a case of its own, so the counts in the file
// agree with the stop line and the exit code. The report watches the
// simulation host as the run goes (the host keeps only counts), and keeps
// a bounded amount whatever a program reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/sim_host.h"

namespace d7e {

class JunitReport : public HostObserver {
public:
    // Bounds on what is kept: verdicts listed (later ones are only
    // counted), log lines kept per label, and bytes of labels, program
    // names and log text kept in all.
    static constexpr size_t kMaxCases = 10000;
    static constexpr size_t kMaxLinesPerLabel = 64;
    static constexpr size_t kMaxLogBytes = 8u << 20;

    // A case of the run itself rather than of a verdict.
    struct RunCase {
        enum class Kind { Failure, Error } kind;
        std::string name;      // what happened, e.g. "timed out"
        std::string message;   // one line, e.g. the stop line
        std::string text;      // the details: a kill report, who waits where
    };

    // What the file says of the run as a whole.
    struct Run {
        std::string name;                 // the first program, or "boot"
        std::string timestamp;            // when it started, ISO 8601 (UTC)
        std::string hostname;
        std::vector<std::pair<std::string, std::string>> properties;
        uint32_t hz = 500;                // ticks per second, for the times
        uint64_t ticks = 0;               // the tick the run stopped at
        uint64_t failure_marks = 0;
        std::string stop_line;
        std::vector<RunCase> ends;        // in the order they are listed
    };

    void log_line(std::string_view text, const Reporter &who) override;
    void verdict(const Verdict &verdict, const Reporter &who) override;

    // The whole document. Guest text is escaped so that the file stays
    // well-formed whatever bytes a program reported.
    std::string xml(const Run &run) const;

    // Writes xml() to file; false when it could not be written.
    bool write(const std::filesystem::path &file, const Run &run) const;

private:
    struct Label {
        std::string text;            // as reported, with its colon
        uint64_t first_tick = 0;     // its first log line or verdict
        std::vector<std::string> lines;
        uint64_t lines_dropped = 0;
    };
    struct Case {
        size_t label;                // index into labels_
        size_t program;              // index into programs_
        uint64_t tick;
        bool passed;
        uint32_t word;
    };

    // The label's entry, made at tick if it is new; nullptr when the
    // bound on kept bytes leaves no room for it.
    Label *label_entry(std::string_view text, uint64_t tick, size_t *index = nullptr);
    size_t program_index(std::string_view program);
    std::string case_xml(const Case &c, uint32_t hz) const;

    std::vector<Label> labels_;
    std::map<std::string, size_t, std::less<>> label_index_;
    std::vector<std::string> programs_;
    std::map<std::string, size_t, std::less<>> program_index_;
    std::vector<Case> cases_;
    uint64_t unlisted_ = 0, unlisted_failed_ = 0;   // verdicts past the bounds
    size_t kept_bytes_ = 0;
};

// The run's start for the file: now, or SOURCE_DATE_EPOCH when it is set,
// so that a build that wants identical files can have them.
std::string junit_timestamp();
std::string host_name();

}  // namespace d7e
