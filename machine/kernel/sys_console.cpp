// The console: print, colours and the cursor.
#include <algorithm>
#include <vector>

#include "devices/console.h"
#include "kernel/syscalls.h"

namespace d7e {
namespace {

// Upper bound on the host buffer, whatever length the program passes: a print of 10000 bytes goes
// out as 4096, 4096 and 1808.
constexpr size_t kPrintChunk = 4096;

}  // namespace

// The sign test has to come first: cast to unsigned, a length of -1 would ask about 4294967295
// bytes.
bool print_arguments_valid(const Thread &t, const SysArgs &a) {
    int32_t len = a.i(0);
    return len >= 0 && t.task->space->accessible(a.p(1), uint32_t(len), kRead);
}

SysResult sys_print(Kernel &k, Thread &t, const SysArgs &a) {
    int32_t len = a.i(0);
    uint32_t buf = a.p(1);
    AddressSpace &space = *t.task->space;
    // The whole range is checked before the first chunk is written, so a buffer with an unreadable
    // tail prints nothing at all.
    if (!print_arguments_valid(t, a)) return SysResult::ret(-1);
    std::vector<uint8_t> chunk;
    for (uint32_t done = 0; done < uint32_t(len);) {
        size_t n = std::min<size_t>(kPrintChunk, uint32_t(len) - done);
        chunk.resize(n);
        space.read(buf + done, chunk);
        k.console().write(chunk);
        done += uint32_t(n);
        // A long print must not outlast the watchdog: the machine stops
        // with what was written so far.
        if (k.deadline_passed()) break;
    }
    // A print cut short by the deadline also returns 0.
    return SysResult::ret(0);
}

SysResult sys_set_text_color(Kernel &k, Thread &, const SysArgs &a) {
    return SysResult::ret(k.console().set_color(a.i(0)) ? 0 : -1);
}

SysResult sys_set_cursor(Kernel &k, Thread &, const SysArgs &a) {
    return SysResult::ret(k.console().set_cursor(a.i(0), a.i(1)) ? 0 : -1);
}

SysResult sys_get_cursor(Kernel &k, Thread &t, const SysArgs &a) {
    AddressSpace &space = *t.task->space;
    // Both addresses are checked before either word is written, so a bad second pointer leaves the
    // first one's target untouched.
    if (!space.accessible(a.p(0), 4, kWrite) || !space.accessible(a.p(1), 4, kWrite))
        return SysResult::ret(-1);
    space.write_word(a.p(0), uint32_t(k.console().row()));
    space.write_word(a.p(1), uint32_t(k.console().col()));
    return SysResult::ret(0);
}

}  // namespace d7e
