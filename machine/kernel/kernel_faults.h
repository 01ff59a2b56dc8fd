// Promises of the kernel that can be broken one at a time, so that the
// kernel tests can be shown to notice each broken promise. All false in a
// sound kernel; each flag is checked at the one place its promise is kept.
#pragma once

namespace d7e {

struct KernelFaults {
    bool fork_returns_wrong_child_id = false;  // parent gets child id + 1
    bool wait_reports_wrong_status = false;    // wait stores status + 1
    bool killed_status_not_minus_two = false;  // killed tasks report -1
    bool exec_missing_succeeds = false;        // exec of a missing program returns 0
    bool grant_ignores_overlap = false;        // grants over mapped pages succeed
    bool grant_not_zeroed = false;             // granted pages hold a pattern
    bool yield_to_blocked_succeeds = false;    // yield to a descheduled thread returns 0
    bool sleep_returns_early = false;          // sleep returns at once
};

}  // namespace d7e
