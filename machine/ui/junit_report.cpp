// JUnit XML from the simulation host's verdicts and log lines.
#include "ui/junit_report.h"

#include <fstream>

#include "text/line_escape.h"

namespace d7e {

namespace {

// The test report library starts its lines with this marker and the
// label; a program may also log lines that start with the label alone.
// Labels end with a colon, so a line's label is what comes up to its
// first colon.
constexpr std::string_view kReportMarker = "(^_^)_";

std::string_view label_of(std::string_view line) {
    if (line.starts_with(kReportMarker)) line.remove_prefix(kReportMarker.size());
    size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon + 1);
}

constexpr size_t kWordsShown = 8;

}  // namespace

void JunitReport::log_line(std::string_view text) {
    std::string_view label = label_of(text);
    if (label.empty()) return;
    auto it = lines_.find(label);
    if (it == lines_.end()) {
        if (log_bytes_ + label.size() > kMaxLogBytes) return;
        log_bytes_ += label.size();
        it = lines_.emplace(std::string(label), Lines{}).first;
    }
    Lines &lines = it->second;
    if (lines.kept.size() >= kMaxLinesPerLabel || log_bytes_ + text.size() > kMaxLogBytes) {
        lines.dropped++;
        return;
    }
    log_bytes_ += text.size();
    lines.kept.emplace_back(text);
}

void JunitReport::verdict(const Verdict &verdict) {
    auto it = case_of_.find(verdict.label);
    if (it == case_of_.end()) {
        if (cases_.size() >= kMaxCases) {
            unlisted_++;
            unlisted_failed_ += verdict.passed ? 0 : 1;
            return;
        }
        it = case_of_.emplace(verdict.label, cases_.size()).first;
        cases_.push_back({verdict.label, 0, {}, 0});
    }
    Case &c = cases_[it->second];
    c.reported++;
    if (verdict.passed) return;
    c.failed++;
    if (c.failed_words.size() < kWordsShown) c.failed_words.push_back(verdict.word);
}

std::string JunitReport::xml(const std::string &suite_name, uint64_t failure_marks,
                             const std::string &stop_line) const {
    size_t failures = 0;
    for (const Case &c : cases_) failures += c.failed ? 1 : 0;
    // Failure marks belong to no label, nor do verdicts past the bound:
    // each is one case of its own.
    bool marks = failure_marks > 0, unlisted = unlisted_ > 0;
    size_t tests = cases_.size() + (marks ? 1 : 0) + (unlisted ? 1 : 0);
    failures += (marks ? 1 : 0) + (unlisted_failed_ ? 1 : 0);

    std::string suite = xml_escaped(suite_name);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    out += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(tests) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\">\n";
    auto open_case = [&](std::string_view name) {
        return "    <testcase classname=\"" + suite + "\" name=\"" + xml_escaped(name) + "\"";
    };
    for (const Case &c : cases_) {
        out += open_case(c.label);
        if (!c.failed) {
            out += "/>\n";
            continue;
        }
        std::string message = "FAIL: " + std::to_string(c.failed) + " of " +
                              std::to_string(c.reported) + " verdicts failed (verdict word";
        for (uint32_t word : c.failed_words) message += " " + std::to_string(word);
        if (c.failed > c.failed_words.size()) message += " ...";
        message += ")";
        out += ">\n      <failure message=\"" + xml_escaped(message) + "\">";
        if (auto it = lines_.find(c.label); it != lines_.end()) {
            for (const std::string &line : it->second.kept) out += xml_escaped(line) + "\n";
            if (it->second.dropped)
                out += "(" + std::to_string(it->second.dropped) + " more log lines not kept)\n";
        }
        out += "</failure>\n    </testcase>\n";
    }
    if (unlisted) {
        out += open_case("(" + std::to_string(unlisted_) + " more verdicts of labels not listed)");
        out += unlisted_failed_ ? ">\n      <failure message=\"" + std::to_string(unlisted_failed_) +
                                      " failed\"/>\n    </testcase>\n"
                                : "/>\n";
    }
    if (marks) {
        out += open_case("failure marks") + ">\n      <failure message=\"" +
               std::to_string(failure_marks) + " failure marks\"/>\n    </testcase>\n";
    }
    out += "    <system-err>" + xml_escaped(stop_line) + "</system-err>\n";
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

bool JunitReport::write(const std::filesystem::path &file, const std::string &suite,
                        uint64_t failure_marks, const std::string &stop_line) const {
    std::ofstream out(file, std::ios::out | std::ios::trunc | std::ios::binary);
    out << xml(suite, failure_marks, stop_line);
    out.flush();
    return bool(out);
}

}  // namespace d7e
