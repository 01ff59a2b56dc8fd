// Counting verdicts and naming the failures.
#include "host/verdicts.h"

#include "text/line_escape.h"

namespace d7e {

void VerdictTally::add(Verdict verdict) {
    if (verdict.passed) {
        passed_.add();
        return;
    }
    failed_.add();
    if (failures_.size() < kFailuresKept) failures_.push_back(std::move(verdict));
}

std::vector<std::string> VerdictTally::summary() const {
    std::vector<std::string> lines;
    if (empty()) return lines;
    lines.push_back("machine: verdicts: " + std::to_string(passed()) + " pass, " +
                    std::to_string(failed()) + " fail");
    for (const Verdict &v : failures_) {
        // Escaped: a label is guest text and must not start lines of its own.
        std::string line = "machine: FAIL " + escape_line(v.label);
        if (v.word != 0) line += " (verdict word " + std::to_string(v.word) + ")";
        lines.push_back(line);
    }
    if (failed() > failures_.size())
        lines.push_back("machine: and " + std::to_string(failed() - failures_.size()) +
                        " more failed verdicts");
    return lines;
}

}  // namespace d7e
