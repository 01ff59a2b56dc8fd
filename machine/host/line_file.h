// A file of lines the machine writes as a run goes (the host log, the
// system-call trace): streamed, never kept in memory, and bounded. The
// file stops growing at a size limit: the line that would pass it is
// replaced by one truncation line, and every later line is only counted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/counter.h"

namespace d7e {

// What such a file may hold unless the user says otherwise.
inline constexpr uint64_t kDefaultLogLimit = 64ull << 20;

class LineFile {
public:
    enum class Flush { EachLine, WhenFull };
    // what names the file in its truncation line ("host log"). No path:
    // lines are counted and dropped. Throws std::runtime_error when the
    // file cannot be created. EachLine leaves every line in the file at
    // once, so that a run that hangs or is killed still leaves all it
    // wrote; WhenFull writes through the C library's buffer.
    LineFile(std::string what, const std::filesystem::path &path, uint64_t limit,
             Flush flush = Flush::EachLine);

    // One line, without its newline; control bytes are written escaped.
    void add(std::string_view text);
    // Writes out what the buffer holds; false when a write failed.
    bool flush();

    bool open() const { return file_ != nullptr; }
    uint64_t lines() const { return lines_.value(); }           // every line added
    uint64_t dropped() const { return dropped_.value(); }       // not written: past the limit
    bool truncated() const { return truncated_; }
    uint64_t limit() const { return limit_; }
    // The error of the first write that failed (a full disk), or 0.
    int write_error() const { return write_error_; }
    // "machine: WHAT truncated at N bytes: M lines not written", once
    // truncated; empty before.
    std::string truncation_summary() const;

private:
    std::string what_;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file_{nullptr, &std::fclose};
    uint64_t limit_;
    Flush flush_;
    uint64_t written_ = 0;
    bool truncated_ = false;
    int write_error_ = 0;
    Counter lines_;
    Counter dropped_;
};

// The last line of a file truncated at limit bytes.
std::string truncation_line(const std::string &what, uint64_t limit);

}  // namespace d7e
