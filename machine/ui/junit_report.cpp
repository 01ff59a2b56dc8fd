// JUnit XML from the simulation host's verdicts and log lines, and the
// cases of a run that did not end cleanly.
#include "ui/junit_report.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "text/line_escape.h"

namespace d7e {

namespace {

// The test report library starts its lines with this marker and the
// label; a program may also log lines that start with the label alone.
// Labels end with a colon, so a line's label is what comes up to its
// first colon.
constexpr std::string_view kReportMarker = "(^_^)_";

// The result is a view into the caller's line with the marker stripped, so "(^_^)_mem: ok" and
// "mem: 3 pages" both give "mem:". A line without a colon gives an empty view, which log_line
// takes as belonging to no label.
std::string_view label_of(std::string_view line) {
    if (line.starts_with(kReportMarker)) line.remove_prefix(kReportMarker.size());
    size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon + 1);
}

// A label as a person reads it: without the colon that ends it.
std::string_view case_name(std::string_view label) {
    if (label.ends_with(':')) label.remove_suffix(1);
    return label;
}

// Seconds of the run's own clock: virtual seconds under the virtual clock.
std::string seconds(uint64_t ticks, uint32_t hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(ticks) / (hz ? hz : 1));
    return text;
}

// Text of several lines as element content: each line escaped, the
// line breaks kept.
std::string escaped_lines(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        out += xml_escaped(text.substr(0, end));
        if (end == std::string_view::npos) break;
        out += "\n";
        text.remove_prefix(end + 1);
    }
    return out;
}

std::string attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + xml_escaped(value) + "\"";
}

}  // namespace

// The returned pointer holds only until the next new label, since labels_ may move when it grows;
// callers that keep a reference store the index instead. An existing entry keeps its first tick
// and costs no further bytes, so it is found even when the bound is reached.
JunitReport::Label *JunitReport::label_entry(std::string_view text, uint64_t tick, size_t *index) {
    auto it = label_index_.find(text);
    if (it == label_index_.end()) {
        if (kept_bytes_ + text.size() > kMaxLogBytes) return nullptr;
        kept_bytes_ += text.size();
        it = label_index_.emplace(std::string(text), labels_.size()).first;
        labels_.push_back({std::string(text), tick, {}, 0});
    }
    if (index) *index = it->second;
    return &labels_[it->second];
}

size_t JunitReport::program_index(std::string_view program) {
    auto it = program_index_.find(program);
    if (it != program_index_.end()) return it->second;
    kept_bytes_ += program.size();
    programs_.emplace_back(program);
    return program_index_.emplace(std::string(program), programs_.size() - 1).first->second;
}

// A label's first line also creates its entry and so starts its clock. If the entry fits but the
// text does not, or the label already has 64 lines, the line is only counted, and case_xml reports
// that count in a failed case.
void JunitReport::log_line(std::string_view text, const Reporter &who) {
    std::string_view label = label_of(text);
    if (label.empty()) return;
    Label *entry = label_entry(label, who.tick);
    if (!entry) return;
    if (entry->lines.size() >= kMaxLinesPerLabel || kept_bytes_ + text.size() > kMaxLogBytes) {
        entry->lines_dropped++;
        return;
    }
    kept_bytes_ += text.size();
    entry->lines.emplace_back(text);
}

void JunitReport::verdict(const Verdict &verdict, const Reporter &who) {
    size_t label = 0;
    // The case bound is tested first, so once the list is full a verdict adds no label. Program
    // names are likewise added only for verdicts that get listed.
    if (cases_.size() >= kMaxCases || !label_entry(verdict.label, who.tick, &label)) {
        unlisted_++;
        unlisted_failed_ += verdict.passed ? 0 : 1;
        return;
    }
    cases_.push_back({label, program_index(who.program), who.tick, verdict.passed, verdict.word});
}

// The time runs from the label's first log line or verdict to this verdict: first seen at tick
// 1000 and judged at 1750, with 500 ticks per second, it is 1.500. A label first seen in its
// verdict gives 0.000, and a second verdict under the same label is measured from the same start.
std::string JunitReport::case_xml(const Case &c, uint32_t hz) const {
    const Label &label = labels_[c.label];
    std::string out = "    <testcase" + attribute("classname", programs_[c.program]) +
                      attribute("name", case_name(label.text)) +
                      attribute("time", seconds(c.tick - label.first_tick, hz));
    if (c.passed) return out + "/>\n";
    std::string message = "FAIL (verdict word " + std::to_string(c.word) + ")";
    out += ">\n      <failure" + attribute("message", message) + ">";
    // The lines belong to the label, not to the verdict, so two failed cases of one label both
    // list all of them, including lines logged after the verdict.
    for (const std::string &line : label.lines) out += xml_escaped(line) + "\n";
    if (label.lines_dropped)
        out += "(" + std::to_string(label.lines_dropped) + " more log lines not kept)\n";
    return out + "</failure>\n    </testcase>\n";
}

// The totals stand in the opening tags, so they are worked out before any case is written and must
// match the cases appended below. With three listed cases of which one failed, two unlisted
// verdicts that passed, four failure marks and one error end, tests is 6, failures 2 and errors 1.
std::string JunitReport::xml(const Run &run) const {
    size_t failures = 0, errors = 0;
    for (const Case &c : cases_) failures += c.passed ? 0 : 1;
    // Failure marks belong to no label, nor do verdicts past the bound:
    // each is one case of its own.
    bool marks = run.failure_marks > 0, unlisted = unlisted_ > 0;
    failures += (marks ? 1 : 0) + (unlisted_failed_ ? 1 : 0);
    // The conditional picks which of the two counters is incremented; the same test on kind picks
    // the element name when the ends are written.
    for (const RunCase &end : run.ends) (end.kind == RunCase::Kind::Error ? errors : failures)++;
    size_t tests = cases_.size() + (marks ? 1 : 0) + (unlisted ? 1 : 0) + run.ends.size();

    std::string counts = attribute("tests", std::to_string(tests)) +
                         attribute("failures", std::to_string(failures)) +
                         attribute("errors", std::to_string(errors)) +
                         attribute("time", seconds(run.ticks, run.hz));
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites" + attribute("name", run.name) + counts + ">\n";
    out += "  <testsuite" + attribute("name", run.name) + counts +
           attribute("timestamp", run.timestamp) + attribute("hostname", run.hostname) + ">\n";
    out += "    <properties>\n";
    for (const auto &[name, value] : run.properties)
        out += "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
    out += "    </properties>\n";
    for (const Case &c : cases_) out += case_xml(c, run.hz);
    // The tag is left open, so that the caller ends it with "/>" for a pass or goes on with a
    // failure or error element.
    auto open_case = [&](std::string_view classname, std::string_view name) {
        return "    <testcase" + attribute("classname", classname) + attribute("name", name) +
               attribute("time", "0.000");
    };
    // However many verdicts are unlisted, they make one case: its name gives their number, and it
    // fails if at least one of them did, with the failed number in the message.
    if (unlisted) {
        out += open_case(run.name, "(" + std::to_string(unlisted_) + " more verdicts not listed)");
        out += unlisted_failed_ ? ">\n      <failure" +
                                      attribute("message", std::to_string(unlisted_failed_) + " failed") +
                                      "/>\n    </testcase>\n"
                                : "/>\n";
    }
    if (marks) {
        out += open_case(run.name, "failure marks") + ">\n      <failure" +
               attribute("message", std::to_string(run.failure_marks) + " failure marks") +
               "/>\n    </testcase>\n";
    }
    for (const RunCase &end : run.ends) {
        const char *element = end.kind == RunCase::Kind::Error ? "error" : "failure";
        out += open_case("machine", end.name) + ">\n      <" + element +
               attribute("message", end.message) + ">" + escaped_lines(end.text) + "</" + element +
               ">\n    </testcase>\n";
    }
    out += "    <system-err>" + xml_escaped(run.stop_line) + "</system-err>\n";
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

bool JunitReport::write(const std::filesystem::path &file, const Run &run) const {
    std::ofstream out(file, std::ios::out | std::ios::trunc | std::ios::binary);
    out << xml(run);
    // Flushing first brings out errors of buffered writes before the stream is tested. A file that
    // could not be opened also ends up as false here.
    out.flush();
    return bool(out);
}

std::string junit_timestamp() {
    std::time_t now = std::time(nullptr);
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char *end = nullptr;
        long long value = std::strtoll(epoch, &end, 10);
        // The variable counts only if all of it is a number of zero or more: an empty value,
        // trailing characters or a negative number leave the current time in place. A value of 0
        // gives 1970-01-01T00:00:00.
        if (end != epoch && *end == '\0' && value >= 0) now = std::time_t(value);
    }
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

std::string host_name() {
    char name[256] = {};
    // The last byte is held back and stays zero, because a name cut to fit may come without a
    // terminator.
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

}  // namespace d7e
