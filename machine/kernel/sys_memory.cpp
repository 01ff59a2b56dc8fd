// Memory: grant_frames and remove_pages.
#include <d7e/layout.h>

#include <cstring>
#include <vector>

#include "kernel/syscalls.h"

namespace d7e {

SysResult sys_grant_frames(Kernel &k, Thread &t, const SysArgs &a) {
    uint32_t base = a.p(0);
    int32_t len = a.i(1);
    AddressSpace &space = *t.task->space;
    if (len <= 0 || len % int32_t(D7E_PAGE_SIZE) != 0 || base % D7E_PAGE_SIZE != 0 ||
        base < D7E_USER_BASE || uint64_t(base) + uint32_t(len) > D7E_USER_TOP)
        return SysResult::ret(-1);
    if (!space.range_is_free(base, uint32_t(len)))
        return SysResult::ret(k.faults().grant_ignores_overlap ? 0 : -2);
    if (!space.map(base, uint32_t(len), kRead | kWrite, RegionKind::Grant))
        return SysResult::ret(-3);  // out of frames
    if (k.faults().grant_not_zeroed) {
        std::vector<uint8_t> pattern(size_t(len), 0xa5);
        space.write(base, pattern);
    }
    return SysResult::ret(0);
}

SysResult sys_remove_pages(Kernel &, Thread &t, const SysArgs &a) {
    return SysResult::ret(t.task->space->remove_grant(a.p(0)) ? 0 : -1);
}

}  // namespace d7e
