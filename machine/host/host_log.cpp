// The host log file, streamed and bounded.
#include "host/host_log.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "host/line_escape.h"

namespace d7e {

std::string truncation_line(uint64_t limit) {
    return "machine: host log truncated at its limit of " + std::to_string(limit) +
           " bytes; later lines are not written\n";
}

HostLog::HostLog(const std::filesystem::path &path, uint64_t limit) : limit_(limit) {
    if (path.empty()) return;
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) throw std::runtime_error("cannot write the host log " + path.string());
}

void HostLog::add(std::string_view text) {
    lines_.add();
    if (!file_) return;
    if (truncated_) {
        dropped_.add();
        return;
    }
    std::string line = escape_line(text) + '\n';
    // Room stays for the truncation line, so the file never passes its limit.
    std::string notice = truncation_line(limit_);
    uint64_t reserve = std::min<uint64_t>(notice.size(), limit_);
    if (written_ + line.size() > limit_ - reserve) {
        truncated_ = true;
        dropped_.add();
        if (written_ + notice.size() <= limit_) line = notice; else line.clear();
    }
    std::fwrite(line.data(), 1, line.size(), file_.get());
    written_ += line.size();
    // Flushed at once, so that a run that hangs or is killed still leaves
    // every line it logged.
    if ((std::fflush(file_.get()) != 0 || std::ferror(file_.get())) && !write_error_)
        write_error_ = errno ? errno : EIO;
}

}  // namespace d7e
