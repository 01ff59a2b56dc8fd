// The machine itself: read_file from its program store, and halt.
#include <vector>

#include "kernel/syscalls.h"

namespace d7e {

SysResult sys_read_file(Kernel &k, Thread &t, const SysArgs &a) {
    AddressSpace &space = *t.task->space;
    auto name = space.read_string(a.p(0), kMaxNameLength);
    int32_t count = a.i(2), offset = a.i(3);
    uint32_t buf = a.p(1);
    if (!name || count < 0 || offset < 0) return SysResult::ret(-1);
    if (!space.accessible(buf, uint32_t(count), kWrite)) return SysResult::ret(-1);
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    int n = k.store().read(*name, offset, bytes);
    if (n < 0) return SysResult::ret(-1);
    if (n > 0 && !space.write(buf, std::span<const uint8_t>(bytes.data(), size_t(n))))
        return SysResult::ret(-1);
    return SysResult::ret(n);
}

SysResult sys_halt(Kernel &k, Thread &, const SysArgs &) {
    if (k.faults().on(Fault::HaltReturns)) return SysResult::ret(0);
    k.stop({StopReason::Kind::Halted});
    return SysResult::no_return();
}

}  // namespace d7e
