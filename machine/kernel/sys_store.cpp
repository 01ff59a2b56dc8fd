// The program store: read_file.
#include <vector>

#include "kernel/syscalls.h"

namespace d7e {

// Reads part of a stored file into a kernel-side vector, then copies only the n bytes obtained to
// the caller's buffer.
SysResult sys_read_file(Kernel &k, Thread &t, const SysArgs &a) {
    AddressSpace &space = *t.task->space;
    auto name = space.read_string(a.p(0), 255);
    int32_t count = a.i(2), offset = a.i(3);
    uint32_t buf = a.p(1);
    if (!name || count < 0 || offset < 0) return SysResult::ret(-1);
    // The full count must be writable before the store is read, even if the file then yields fewer
    // bytes.
    if (!space.accessible(buf, uint32_t(count), kWrite)) return SysResult::ret(-1);
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    int n = k.store().read(*name, offset, bytes);
    if (n < 0) return SysResult::ret(-1);
    if (n > 0 && !space.write(buf, std::span<const uint8_t>(bytes.data(), size_t(n))))
        return SysResult::ret(-1);
    return SysResult::ret(n);
}

}  // namespace d7e
