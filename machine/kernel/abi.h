// Numbers the kernel shows its programs, and that its tests pin: the
// results of exec, the status of a task the kernel killed, the longest
// name a call reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace d7e {

// What wait reports for a task ended by an exception no handler resolved.
constexpr int32_t kKilledStatus = -2;

// The longest program or file name exec and read_file read, in bytes.
constexpr size_t kMaxNameLength = 255;

// Why exec refused; the caller keeps its program.
namespace exec_error {
constexpr int32_t kOtherThreads = -1;      // other threads would lose their image
constexpr int32_t kBadName = -2;           // unreadable, unterminated or too long
constexpr int32_t kBadArguments = -3;      // unreadable, unterminated or beyond the limits
constexpr int32_t kNoSuchProgram = -4;     // not in the program store
constexpr int32_t kNotAnExecutable = -5;   // the store or the loader refuses the file
constexpr int32_t kNoHostResources = -6;   // the host could not give an engine or memory
constexpr int32_t kOutOfMemory = -7;       // the new image or its stack does not fit
}  // namespace exec_error

}  // namespace d7e
