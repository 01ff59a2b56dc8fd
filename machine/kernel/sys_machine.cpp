// The machine itself: read_file from its program store, and halt.
#include <algorithm>
#include <vector>

#include "kernel/syscalls.h"
#include "store/program_store.h"

namespace d7e {
namespace {

// read_file copies through a host buffer of at most this size, so a call
// costs what it reads, whatever buffer it offers, and the watchdog is
// looked at between pieces.
constexpr size_t kReadPiece = 1u << 20;

}  // namespace

SysResult sys_read_file(Kernel &k, Thread &t, const SysArgs &a) {
    AddressSpace &space = *t.task->space;
    auto name = space.read_string(a.p(0), kMaxNameLength);
    int32_t count = a.i(2), offset = a.i(3);
    uint32_t buf = a.p(1);
    if (!name || count < 0 || offset < 0) return SysResult::ret(-1);
    if (!space.accessible(buf, uint32_t(count), kWrite)) return SysResult::ret(-1);
    std::vector<uint8_t> piece(std::min(size_t(count), kReadPiece));
    uint32_t done = 0;
    while (done < uint32_t(count)) {
        std::span<uint8_t> want(piece.data(), std::min<size_t>(piece.size(), uint32_t(count) - done));
        int n = k.store().read(*name, int64_t(offset) + done, want);
        if (n < 0) return SysResult::ret(-1);
        if (n > 0 && !space.write(buf + done, want.first(size_t(n)))) return SysResult::ret(-1);
        done += uint32_t(n);
        if (size_t(n) < want.size() || k.deadline_passed()) break;
    }
    return SysResult::ret(int32_t(done));
}

SysResult sys_halt(Kernel &k, Thread &, const SysArgs &) {
    k.stop({StopReason::Kind::Halted});
    return SysResult::no_return();
}

}  // namespace d7e
