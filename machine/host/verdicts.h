// The test verdicts programs report: counted, with the first failures
// kept by label so the stop report can name them. Later failures are only
// counted, so a program that reports verdicts in a loop costs the machine
// nothing more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/counter.h"

namespace d7e {

struct Verdict {
    std::string label;   // kUnreadableLabel when the guest's label could not be read
    bool passed;         // the verdict word was exactly 1
    uint32_t word = 0;   // the verdict word as the guest gave it (%edx)
};

inline constexpr const char *kUnreadableLabel = "(unreadable label)";

// Failed verdicts kept, and named in the stop report.
inline constexpr size_t kFailuresKept = 100;

class VerdictTally {
public:
    void add(Verdict verdict);

    uint64_t passed() const { return passed_.value(); }
    uint64_t failed() const { return failed_.value(); }
    bool empty() const { return !passed_ && !failed_; }
    // The first kFailuresKept failures, in the order they came.
    const std::vector<Verdict> &failures() const { return failures_; }

    // "verdicts: P pass, F fail", one line per kept failure, and how many
    // more failed; nothing when no verdict came.
    std::vector<std::string> summary() const;

private:
    Counter passed_;
    Counter failed_;
    std::vector<Verdict> failures_;
};

}  // namespace d7e
