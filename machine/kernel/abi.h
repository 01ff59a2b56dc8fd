// Numbers the kernel shows its programs, and that its tests pin: the
// results of fork, exec, grant_frames and swexn, the status of a task the kernel
// killed, the longest name a call reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace d7e {

// What wait reports for a task ended by an exception no handler resolved.
constexpr int32_t kKilledStatus = -2;

// The longest program or file name exec and read_file read, in bytes.
constexpr size_t kMaxNameLength = 255;

// The result of a call that failed and has no list of reasons.
constexpr int32_t kFailed = -1;

// Why fork refused; no child was made.
namespace fork_error {
constexpr int32_t kNoRoom = -1;        // the task, thread or id limits are reached
constexpr int32_t kOutOfMemory = -3;   // the frames for the copy are not there
}  // namespace fork_error

// Why exec refused; the caller keeps its program.
namespace exec_error {
constexpr int32_t kOtherThreads = -1;      // other threads would lose their image
constexpr int32_t kBadName = -2;           // unreadable, unterminated or too long
constexpr int32_t kBadArguments = -3;      // unreadable, unterminated or beyond the limits
constexpr int32_t kNoSuchProgram = -4;     // not in the program store
constexpr int32_t kNotAnExecutable = -5;   // the store or the loader refuses the file
constexpr int32_t kOutOfMemory = -7;       // the new image or its stack does not fit
}  // namespace exec_error

// Why grant_frames refused; nothing was mapped.
namespace grant_error {
constexpr int32_t kBadRange = -1;      // not page-aligned, empty or outside the user range
constexpr int32_t kRangeTaken = -2;    // overlaps a region the task holds
constexpr int32_t kOutOfMemory = -3;   // the frames are not there
}  // namespace grant_error

// Why swexn refused; handler and registers are as they were.
namespace swexn_error {
constexpr int32_t kBadHandler = -1;    // handler or stack outside the user range, half a removal
constexpr int32_t kBadRecord = -2;     // the new register record cannot be read
constexpr int32_t kBadSelectors = -3;  // the record names other than the user segments
constexpr int32_t kBadFlags = -4;      // the record sets flags user code may not set
}  // namespace swexn_error

}  // namespace d7e
