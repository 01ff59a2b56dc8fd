// Files of lines, streamed and bounded.
#include "host/line_file.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "text/line_escape.h"

namespace d7e {

// Appends escaped lines to a file until the next one would eat into the room held back for a
// truncation notice, then writes that notice if it fits and afterwards only counts. add keeps the
// byte total and flushes as the mode asks; both add and flush record a write error, and the first
// one sticks.
std::string truncation_line(const std::string &what, uint64_t limit) {
    return "machine: " + what + " truncated at its limit of " + std::to_string(limit) +
           " bytes; later lines are not written\n";
}

LineFile::LineFile(std::string what, const std::filesystem::path &path, uint64_t limit,
                   Flush flush)
    : what_(std::move(what)), limit_(limit), flush_(flush) {
    if (path.empty()) return;
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) throw std::runtime_error("cannot write the " + what_ + " " + path.string());
}

void LineFile::add(std::string_view text) {
    lines_.add();
    if (!file_) return;
    if (truncated_) {
        dropped_.add();
        return;
    }
    std::string line = escape_line(text) + '\n';
    // Room stays for the truncation line, so the file never passes its limit.
    std::string notice = truncation_line(what_, limit_);
    // With a limit of 1000 and a 90-byte notice, lines may fill 910 bytes. The min keeps the
    // subtraction below from wrapping when the limit is smaller than the notice; the first line
    // then truncates and nothing is written.
    uint64_t reserve = std::min<uint64_t>(notice.size(), limit_);
    if (written_ + line.size() > limit_ - reserve) {
        truncated_ = true;
        dropped_.add();
        if (written_ + notice.size() <= limit_) line = notice; else line.clear();
    }
    if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() && !write_error_)
        write_error_ = errno ? errno : EIO;
    written_ += line.size();
    // No later add reaches this point once truncated, so the notice is pushed out now even under
    // WhenFull.
    if (flush_ == Flush::EachLine || truncated_) flush();
}

bool LineFile::flush() {
    if (!file_) return true;
    if ((std::fflush(file_.get()) != 0 || std::ferror(file_.get())) && !write_error_)
        write_error_ = errno ? errno : EIO;
    return write_error_ == 0;
}

std::string LineFile::truncation_summary() const {
    if (!truncated_) return {};
    return "machine: " + what_ + " truncated at " + std::to_string(limit_) +
           " bytes: " + std::to_string(dropped()) + " lines not written";
}

}  // namespace d7e
