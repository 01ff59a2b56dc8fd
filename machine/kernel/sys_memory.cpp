// Memory: grant_frames and remove_pages.
#include <d7e/layout.h>

#include <cstring>
#include <vector>

#include "kernel/syscalls.h"

namespace d7e {
namespace {

// True when [base, base + len) overlaps a region of that kind.
bool overlaps(const AddressSpace &space, uint32_t base, uint32_t len, RegionKind kind) {
    for (const auto &[start, r] : space.regions())
        if (r.kind == kind && start < uint64_t(base) + len && base < uint64_t(start) + r.size)
            return true;
    return false;
}

// The deliberate faults that report a refused grant as made, changing nothing.
bool grant_faked(Kernel &k, const AddressSpace &space, uint32_t base, uint32_t len) {
    const KernelFaults &f = k.faults();
    if (f.on(Fault::GrantOverStack) && overlaps(space, base, len, RegionKind::Stack)) return true;
    if (f.on(Fault::GrantOverImage) && overlaps(space, base, len, RegionKind::Image)) return true;
    return f.on(Fault::GrantHuge) && len / D7E_PAGE_SIZE > k.frames().total();
}

}  // namespace

SysResult sys_grant_frames(Kernel &k, Thread &t, const SysArgs &a) {
    uint32_t base = a.p(0);
    int32_t len = a.i(1);
    AddressSpace &space = *t.task->space;
    if (len <= 0 || len % int32_t(D7E_PAGE_SIZE) != 0 || base % D7E_PAGE_SIZE != 0 ||
        base < D7E_USER_BASE || uint64_t(base) + uint32_t(len) > D7E_USER_TOP)
        return SysResult::ret(-1);
    if (!space.range_is_free(base, uint32_t(len)))
        return SysResult::ret(grant_faked(k, space, base, uint32_t(len)) ? 0 : -2);
    if (!space.map(base, uint32_t(len), kRead | kWrite, RegionKind::Grant))
        return SysResult::ret(grant_faked(k, space, base, uint32_t(len)) ? 0 : -3);  // out of frames
    if (k.faults().on(Fault::GrantNotZeroed)) {
        std::vector<uint8_t> pattern(size_t(len), 0xa5);
        space.write(base, pattern);
    }
    return SysResult::ret(0);
}

SysResult sys_remove_pages(Kernel &k, Thread &t, const SysArgs &a) {
    AddressSpace &space = *t.task->space;
    if (k.faults().on(Fault::RemoveKeepsPages)) {
        auto it = space.regions().find(a.p(0));
        bool grant = it != space.regions().end() && it->second.kind == RegionKind::Grant;
        return SysResult::ret(grant ? 0 : -1);
    }
    return SysResult::ret(space.remove_grant(a.p(0)) ? 0 : -1);
}

}  // namespace d7e
