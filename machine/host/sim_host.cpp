// The simulation host's commands: log lines, verdicts, failure marks and
// scripted lines offered to the shell.
#include "host/sim_host.h"

#include "d7e/host_commands.h"

namespace d7e {

namespace {

// One log line or label is at most this many bytes before its zero; a
// longer or unterminated text is a broken command and is ignored.
constexpr size_t kMaxText = 4096;
// The log lines kept in memory for the monitor.
constexpr size_t kRecentLines = 200;

}  // namespace

SimHost::SimHost(Settings settings)
    : settings_(std::move(settings)), log_("host log", settings_.log_file, settings_.log_limit) {}

void SimHost::note(std::string_view text) { add_to_log(text); }

void SimHost::add_to_log(std::string_view text) {
    log_.add(text);
    if (recent_.size() == kRecentLines) recent_.pop_front();
    recent_.emplace_back(text);
}

SimHost::Result SimHost::command(uint32_t ebx, uint32_t ecx, uint32_t edx, GuestMemory &memory,
                                 const Reporter &who) {
    delivered_.clear();
    switch (ebx) {
    case D7E_HOST_LOG:
        if (auto text = memory.read_string(ecx, kMaxText)) {
            add_to_log(*text);
            if (settings_.observer) settings_.observer->log_line(*text, who);
        }
        return Result::Continue;
    case D7E_HOST_TEST_END:
        record_verdict(ecx, edx, memory, who);
        return Result::Continue;
    case D7E_HOST_FAIL_MARK:
        failure_marks_.add();
        return Result::Continue;
    case D7E_HOST_OFFER_LINE:
        return offer_line(ecx, static_cast<int32_t>(edx), memory);
    default:
        return Result::Continue;   // not a command of ours: the instruction does nothing
    }
}

void SimHost::record_verdict(uint32_t label_addr, uint32_t word, GuestMemory &memory,
                             const Reporter &who) {
    // A verdict whose label cannot be read still counts: losing a failure
    // because its label was broken would report a failing run as clean.
    auto label = memory.read_string(label_addr, kMaxText);
    // Only exactly 1 is a pass; any other word is a broken report and is
    // counted as a failure.
    Verdict verdict{label ? *label : std::string(kUnreadableLabel), word == 1, word};
    if (settings_.observer) settings_.observer->verdict(verdict, who);
    verdicts_.add(std::move(verdict));
}

SimHost::Result SimHost::offer_line(uint32_t buf, int32_t len, GuestMemory &memory) {
    // A buffer too small for one character and its zero cannot take a line,
    // so the line waits for the next offer.
    if (len < 2) return Result::Continue;
    if (next_line_ >= settings_.scripted_lines.size()) {
        return settings_.stop_when_script_used_up ? Result::ScriptFinished : Result::Continue;
    }
    std::string line = settings_.scripted_lines[next_line_];
    // An empty line would leave the buffer's first byte zero, which means
    // "no line"; typing an empty line is typing Enter.
    if (line.empty()) line = "\n";
    // A zero inside the line would end it there for the reader anyway.
    line = line.substr(0, line.find('\0'));
    if (line.size() > static_cast<size_t>(len - 1)) line.resize(static_cast<size_t>(len - 1));
    line.push_back('\0');
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(line.data()), line.size());
    if (!memory.write(buf, bytes)) return Result::Continue;   // bad buffer: ignored, line kept
    ++next_line_;
    line.pop_back();
    delivered_ = std::move(line);
    return Result::Continue;
}

std::vector<std::string> SimHost::summary() const {
    std::vector<std::string> lines = verdicts_.summary();
    if (failure_marks_) lines.push_back("machine: failure marks: " + std::to_string(failure_marks()));
    if (log_.truncated()) lines.push_back(log_.truncation_summary());
    return lines;
}

}  // namespace d7e
