// Memory: grant_frames and remove_pages.
#include <d7e/layout.h>

#include "kernel/syscalls.h"

namespace d7e {

SysResult sys_grant_frames(Kernel &, Thread &t, const SysArgs &a) {
    uint32_t base = a.p(0);
    int32_t len = a.i(1);
    AddressSpace &space = *t.task->space;
    // Refusing len <= 0 first makes the later casts to unsigned harmless. The end is summed in 64
    // bits: base 0xfffff000 with length 0x2000 would wrap to 0x1000 in 32 bits and pass for an
    // address below the top.
    if (len <= 0 || len % int32_t(D7E_PAGE_SIZE) != 0 || base % D7E_PAGE_SIZE != 0 ||
        base < D7E_USER_BASE || uint64_t(base) + uint32_t(len) > D7E_USER_TOP)
        return SysResult::ret(grant_error::kBadRange);
    // Asked separately from map, so that an overlap and a failed mapping return different errors.
    if (!space.range_is_free(base, uint32_t(len))) return SysResult::ret(grant_error::kRangeTaken);
    if (!space.map(base, uint32_t(len), kRead | kWrite, RegionKind::Grant))
        return SysResult::ret(grant_error::kOutOfMemory);
    return SysResult::ret(0);
}

SysResult sys_remove_pages(Kernel &, Thread &t, const SysArgs &a) {
    return SysResult::ret(t.task->space->remove_grant(a.p(0)) ? 0 : -1);
}

}  // namespace d7e
