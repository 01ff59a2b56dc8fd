// The host log file: one line per entry, written and flushed as it
// arrives and never kept in memory. The file stops growing at a size
// limit: the line that would pass it is replaced by one truncation line,
// and every later line is only counted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/counter.h"

namespace d7e {

// What the file may hold unless the user says otherwise.
inline constexpr uint64_t kDefaultLogLimit = 64ull << 20;

class HostLog {
public:
    // No path: lines are counted and dropped. Throws std::runtime_error
    // when the file cannot be created.
    HostLog(const std::filesystem::path &path, uint64_t limit);

    void add(std::string_view text);

    uint64_t lines() const { return lines_.value(); }           // every line logged
    uint64_t dropped() const { return dropped_.value(); }       // not written: past the limit
    bool truncated() const { return truncated_; }
    uint64_t limit() const { return limit_; }
    // The error of the first write that failed (a full disk), or 0.
    int write_error() const { return write_error_; }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file_{nullptr, &std::fclose};
    uint64_t limit_;
    uint64_t written_ = 0;
    bool truncated_ = false;
    int write_error_ = 0;
    Counter lines_;
    Counter dropped_;
};

// The last line of a truncated log file.
std::string truncation_line(uint64_t limit);

}  // namespace d7e
