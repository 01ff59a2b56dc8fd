// Kills counted by program and exception, for a run that shows them as
// one summary line (--kill-reports summary) rather than a report each.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace d7e {

class KillTally {
public:
    // why is the kill report's reason ("page fault at 0x0 (write, ...), eip
    // ..."); its head, up to the first detail, names the exception.
    void add(const std::string &program, const std::string &why) {
        size_t end = why.find_first_of(",;(");
        if (size_t at = why.find(" at "); at < end) end = at;
        std::string kind = why.substr(0, end);
        while (!kind.empty() && kind.back() == ' ') kind.pop_back();
        ++counts_[{program, kind}];
        ++total_;
    }

    // "machine: kills: 117 (guardcheck page fault x12, ...)", the most
    // frequent first; empty when nothing was killed.
    std::string summary() const {
        if (total_ == 0) return "";
        std::vector<std::pair<uint64_t, std::string>> rows;
        for (const auto &[key, n] : counts_) rows.push_back({n, key.first + " " + key.second});
        std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        std::string text = "machine: kills: " + std::to_string(total_) + " (";
        for (size_t i = 0; i < rows.size(); ++i)
            text += (i ? ", " : "") + rows[i].second + " x" + std::to_string(rows[i].first);
        return text + ")";
    }

private:
    std::map<std::pair<std::string, std::string>, uint64_t> counts_;
    uint64_t total_ = 0;
};

}  // namespace d7e
