// The monitor's keys, scrolling and layout (see monitor.h).
#include "ui/monitor.h"

#include <algorithm>

namespace d7e {

// Leaving works from an open view as well as from the prompt. The flags are not touched then, as
// the caller is expected to stop.
Monitor::Action Monitor::escape_key() {
    if (prompting_ || viewing_) return Action::Leave;   // Ctrl-] twice leaves at once
    prompting_ = true;
    return Action::None;
}

Monitor::Action Monitor::key(Key key, int letter, int rows) {
    // One row goes to the title, so a page is a row less than the view's height.
    int page = std::max(1, rows - 1);
    if (viewing_) {
        // No width is passed with a key, so the scroll limit uses the one view_rows last drew
        // with. With 30 wrapped rows and a height of 25, a page is 24 and the last top row is 6.
        int last = std::max(0, int(wrapped(last_width_).size()) - page);
        switch (key) {
        case Key::Up: top_ = std::max(0, top_ - 1); break;
        case Key::Down: top_ = std::min(last, top_ + 1); break;
        case Key::PageUp: top_ = std::max(0, top_ - page); break;
        case Key::PageDown: case Key::Other: top_ = std::min(last, top_ + page); break;
        case Key::Home: top_ = 0; break;
        case Key::End: top_ = last; break;
        case Key::Escape: viewing_ = false; break;
        case Key::Letter:
            if (letter == 'q') viewing_ = false;
            if (letter == ' ') top_ = std::min(last, top_ + page);
            break;
        }
        // Keys in a view only scroll or close it, so 'q' here goes back to the console, while at
        // the prompt it leaves the machine.
        return Action::None;
    }
    if (!prompting_) return Action::None;
    if (key == Key::Escape) {
        prompting_ = false;
        return Action::None;
    }
    if (key != Key::Letter) return Action::None;
    switch (letter) {
    case 'q': return Action::Leave;
    case 'p': prompting_ = false; return Action::TogglePause;
    case 't': prompting_ = false; return Action::ShowThreads;
    case 'd': prompting_ = false; return Action::ShowDiagnostics;
    case 'l': prompting_ = false; return Action::ShowLog;
    // An unknown letter keeps the prompt open for another try.
    default: return Action::None;
    }
}

void Monitor::show(const std::string &title, std::vector<std::string> lines) {
    title_ = title;
    lines_ = std::move(lines);
    // A placeholder line means the view has at least one row to show.
    if (lines_.empty()) lines_.push_back("(none)");
    viewing_ = true;
    top_ = 0;
}

std::vector<std::string> Monitor::wrapped(int width) const {
    std::vector<std::string> rows;
    // The floor of 8 keeps continuation rows at 6 characters or more, so the loop below always
    // advances.
    size_t w = size_t(std::max(width, 8));
    for (const std::string &line : lines_) {
        // Continuation rows are indented, so each line's start stands out.
        size_t at = 0;
        // Testing at the end gives an empty line its own row. At width 10, a line of 25 characters
        // becomes pieces of 10, 8 and 7, the last two indented.
        do {
            size_t room = at == 0 ? w : w - 2;
            rows.push_back((at == 0 ? "" : "  ") + line.substr(at, room));
            at += room;
        } while (at < line.size());
    }
    return rows;
}

std::vector<std::string> Monitor::view_rows(int width, int rows) {
    last_width_ = width;
    std::vector<std::string> all = wrapped(width);
    int page = std::max(1, rows - 1);
    // A wider or taller terminal can leave the old scroll position past the end, so it is pulled
    // back before use.
    top_ = std::clamp(top_, 0, std::max(0, int(all.size()) - page));
    // The number in brackets counts lines as given, while the range added below counts wrapped
    // rows.
    std::string head = title_ + " (" + std::to_string(lines_.size()) + ")";
    if (int(all.size()) > page)
        head += " rows " + std::to_string(top_ + 1) + "-" +
                std::to_string(std::min(int(all.size()), top_ + page)) + " of " + std::to_string(all.size());
    std::vector<std::string> out{head.substr(0, size_t(std::max(width, 0)))};
    for (int r = 0; r < page && top_ + r < int(all.size()); ++r) out.push_back(all[size_t(top_ + r)]);
    return out;
}

std::string Monitor::status(bool paused) const {
    if (viewing_) return " monitor | Up Down PgUp PgDn Home End scroll | q or Esc closes | Ctrl-] leaves ";
    return std::string(" monitor | q leave | p ") + (paused ? "resume" : "pause") +
           " | t tasks | d diagnostics | l log | Esc back | Ctrl-] leaves ";
}

}  // namespace d7e
