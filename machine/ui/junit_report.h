// The test verdicts of a run as a JUnit XML file, for CI systems that
// read one: a test case per verdict label, in the order the labels were
// first reported, a failed one holding the host log lines of its label.
// The report watches the simulation host as the run goes (the host keeps
// only counts), and keeps a bounded amount whatever a program reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/sim_host.h"

namespace d7e {

class JunitReport : public HostObserver {
public:
    // Bounds on what is kept: labels listed (later ones are only counted),
    // log lines kept per label, and bytes of log text kept in all.
    static constexpr size_t kMaxCases = 10000;
    static constexpr size_t kMaxLinesPerLabel = 64;
    static constexpr size_t kMaxLogBytes = 8u << 20;

    void log_line(std::string_view text) override;
    void verdict(const Verdict &verdict) override;

    // The whole document for a run of suite (the program, or "boot").
    // Guest text is escaped so that the file stays well-formed whatever
    // bytes a program reported.
    std::string xml(const std::string &suite, uint64_t failure_marks,
                    const std::string &stop_line) const;

    // Writes xml() to file; false when it could not be written.
    bool write(const std::filesystem::path &file, const std::string &suite,
               uint64_t failure_marks, const std::string &stop_line) const;

private:
    struct Case {
        std::string label;
        uint64_t reported = 0;
        std::vector<uint32_t> failed_words;   // the first few failed verdicts' words
        uint64_t failed = 0;
    };
    struct Lines {
        std::vector<std::string> kept;
        uint64_t dropped = 0;
    };

    std::vector<Case> cases_;
    std::map<std::string, size_t, std::less<>> case_of_;
    uint64_t unlisted_ = 0, unlisted_failed_ = 0;   // verdicts past kMaxCases labels
    // Log lines by the label they start with (up to its first ':').
    std::map<std::string, Lines, std::less<>> lines_;
    size_t log_bytes_ = 0;
};

}  // namespace d7e
