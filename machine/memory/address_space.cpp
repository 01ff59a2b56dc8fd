// Regions and page tables of one task's address space.
#include "memory/address_space.h"

#include <cstring>
#include <stdexcept>

namespace d7e {
namespace {

// Keeps two views of a task's memory: regions say which ranges exist and with what permissions,
// page tables say which frame backs each page. Mapping charges the frame pool for the full size at
// once, but a page normally reads from the common zero frame until its first write gives it a
// frame. Copied spaces share frames, and a write to a shared one makes a private copy first. The
// processor caches mappings, so code that moves a page or changes permissions must flush it.
bool page_aligned(uint64_t v) { return v % D7E_PAGE_SIZE == 0; }

// Pages of such regions are kept on private frames: map, copy_from and protect each see to that.
bool writable_code(uint32_t perms) { return (perms & kWrite) && (perms & kExec); }

}  // namespace

AddressSpace::AddressSpace(MachineMemory memory)
    : pool_(memory.frames), physical_(memory.physical), shared_(memory.shared),
      cpu_(memory.cpu) {}

AddressSpace::~AddressSpace() {
    // Detached first, so the processor has let go of this space before its frames are released.
    cpu_.detach(*this);
    for (const auto &[start, r] : regions_) release(start, r.size);
    pool_.give(frames_used_);
    shared_.trim();
}

const Region *AddressSpace::region_at(uint32_t addr) const {
    // upper_bound gives the first region starting after addr, so the candidate is the one before.
    // A region at 0x1000 of size 0x2000 holds 0x2fff but not 0x3000.
    auto it = regions_.upper_bound(addr);
    if (it == regions_.begin()) return nullptr;
    --it;
    const Region &r = it->second;
    return addr - r.start < r.size ? &r : nullptr;
}

Frame AddressSpace::frame_at(uint32_t addr) const {
    const PageTable *t = tables_[table_index(addr)].get();
    return t ? t->frame[page_index(addr)] : PhysicalMemory::kZero;
}

Frame &AddressSpace::slot(uint32_t addr) {
    std::unique_ptr<PageTable> &t = tables_[table_index(addr)];
    if (!t) t = std::make_unique<PageTable>();
    return t->frame[page_index(addr)];
}

// Makes the page safe to write by giving it a frame no one else uses. The copy is made before the
// old reference is dropped, so a throw leaves the slot as it was. It does not flush the processor;
// that is left to the caller.
Frame AddressSpace::own_frame(uint32_t addr) {
    Frame &f = slot(addr);
    if (f == PhysicalMemory::kZero) {
        f = physical_.take();
    } else if (physical_.shared(f)) {
        Frame copy = physical_.copy(f);
        physical_.unref(f);
        f = copy;
    }
    return f;
}

// Drops the frames but leaves the pool count alone; callers give the pages back themselves.
void AddressSpace::release(uint32_t start, uint32_t size) {
    for (uint64_t at = start; at < uint64_t(start) + size; at += kPage) {
        PageTable *t = tables_[table_index(at)].get();
        if (!t) {
            // Jumps over a missing table in one step. One page is taken off because the loop adds
            // it again.
            at = (at | (kTableSpan - 1)) + 1 - kPage;  // the next table
            continue;
        }
        Frame &f = t->frame[page_index(at)];
        physical_.unref(f);
        f = PhysicalMemory::kZero;
    }
}

bool AddressSpace::range_is_free(uint32_t start, uint32_t size) const {
    uint64_t end = uint64_t(start) + size;
    // Regions never overlap, so the two neighbours of start decide. Touching is allowed: a region
    // ending at 0x2000 leaves 0x2000 free.
    auto it = regions_.lower_bound(start);
    if (it != regions_.end() && it->first < end) return false;
    if (it != regions_.begin()) {
        --it;
        if (uint64_t(it->second.start) + it->second.size > start) return false;
    }
    return true;
}

// The range may run across adjoining regions if each grants perms. Size 0 passes at any address,
// and perms 0 asks just that the range is mapped.
bool AddressSpace::accessible(uint32_t addr, uint64_t size, uint32_t perms) const {
    uint64_t at = addr, end = uint64_t(addr) + size;
    if (size == 0) return true;
    while (at < end) {
        const Region *r = at < kTop ? region_at(uint32_t(at)) : nullptr;
        if (!r || (r->perms & perms) != perms) return false;
        at = uint64_t(r->start) + r->size;
    }
    return true;
}

bool AddressSpace::map(uint32_t start, uint32_t size, uint32_t perms, RegionKind kind) {
    uint64_t end = uint64_t(start) + size;
    if (size == 0 || !page_aligned(start) || !page_aligned(size) || start < kBase || end > kTop)
        return false;
    if (!range_is_free(start, size)) return false;
    uint64_t pages = size / kPage;
    // Paid for now, though most frames are taken later, so a later write finds its frame already
    // counted.
    if (!pool_.take(pages)) return false;
    frames_used_ += pages;
    regions_[start] = Region{start, size, perms, kind};
    // Code that may be rewritten keeps one frame from the start: the
    // processor must never find it moved to another frame by a write.
    if (writable_code(perms))
        for (uint64_t at = start; at < end; at += kPage) slot(uint32_t(at)) = physical_.take();
    return true;
}

bool AddressSpace::remove_grant(uint32_t start) { return remove(start, RegionKind::Grant); }

bool AddressSpace::remove(uint32_t start, RegionKind kind) {
    auto it = regions_.find(start);
    // start must be the exact start of a region of this kind, so remove_grant cannot take away a
    // stack or an image.
    if (it == regions_.end() || it->second.kind != kind) return false;
    uint32_t size = it->second.size;
    regions_.erase(it);
    // The flush comes before the release, so the processor cannot reach frames that have been
    // given up.
    cpu_.flush(*this);
    release(start, size);
    frames_used_ -= size / kPage;
    pool_.give(size / kPage);
    return true;
}

// Meant for a space that is still empty: the count and regions are overwritten, not released. The
// full page count is charged, shared or not, since each shared page may later need its own frame.
bool AddressSpace::copy_from(const AddressSpace &other) {
    if (!pool_.take(other.frames_used_)) return false;
    frames_used_ = other.frames_used_;
    regions_ = other.regions_;
    for (const auto &[start, r] : other.regions_) {
        for (uint64_t at = start; at < uint64_t(start) + r.size; at += kPage) {
            Frame f = other.frame_at(uint32_t(at));
            if (f == PhysicalMemory::kZero) continue;
            if (writable_code(r.perms)) {
                f = physical_.copy(f);
            } else {
                physical_.ref(f);
            }
            slot(uint32_t(at)) = f;
        }
    }
    // The other space may have written its pages through the processor
    // until now; from here on each write must come back for a copy.
    cpu_.flush(other);
    return true;
}

bool AddressSpace::protect(uint32_t start, uint32_t perms) {
    auto it = regions_.find(start);
    if (it == regions_.end()) return false;
    Region &r = it->second;
    // Private frames are made before the new permissions take effect, to keep the rule that
    // writable code does not move on a write.
    if (writable_code(perms) && !writable_code(r.perms))
        for (uint64_t at = start; at < uint64_t(start) + r.size; at += kPage) own_frame(uint32_t(at));
    r.perms = perms;
    cpu_.flush(*this);
    return true;
}

void AddressSpace::share_read_only_pages() {
    for (const auto &[start, r] : regions_) {
        if (r.kind != RegionKind::Image || (r.perms & kWrite)) continue;
        for (uint64_t at = start; at < uint64_t(start) + r.size; at += kPage) {
            Frame &f = slot(uint32_t(at));
            // The slot takes whichever frame share returns, so the page may move; the flush below
            // drops mappings to the old one.
            if (f != PhysicalMemory::kZero) f = shared_.share(uint32_t(at), f);
        }
    }
    cpu_.flush(*this);
}

uint32_t AddressSpace::page_perms(uint32_t addr) const {
    const Region *r = addr >= kBase && addr < kTop ? region_at(addr) : nullptr;
    return r ? r->perms : 0;
}

PageMapping AddressSpace::map_page(uint32_t addr, uint32_t need) {
    uint32_t perms = page_perms(addr);
    // A refused access gets frame 0 together with the permissions the page does have.
    if ((perms & need) != need) return {perms, 0};
    Frame f = frame_at(addr);
    if (need & kWrite) {
        // Asked while the processor runs, where nothing may throw. The
        // frame count leaves a frame for every page a task maps, so this
        // cannot fail; if it did, the write would fault rather than
        // reach another page.
        try {
            f = own_frame(addr);
        } catch (const std::exception &) {
            return {0, 0};
        }
    } else if (physical_.shared(f)) {
        // A write comes back here, for a frame of its own.
        perms &= ~kWrite;
    }
    // Marks the frame so that host_write, which asks has_code, knows to drop translations when its
    // bytes change.
    if (perms & kExec) physical_.holds_code(f);
    return {perms, physical_.physical(f)};
}

uint64_t AddressSpace::page_frame(uint32_t addr) const {
    if (!page_perms(addr)) return 0;
    return physical_.physical(frame_at(addr));
}

template <typename Visit>
void AddressSpace::pages(uint32_t addr, size_t size, Visit visit) const {
    uint64_t at = addr, end = uint64_t(addr) + size;
    while (at < end) {
        // Cuts the range at page borders, as neighbouring pages may sit in unrelated frames. With
        // 4096-byte pages, 0x20 bytes at 0x1ff0 become 0x10 at 0x1ff0 and 0x10 at 0x2000.
        uint64_t piece = std::min<uint64_t>(end - at, kPage - (at % kPage));
        visit(uint32_t(at), size_t(at - addr), size_t(piece));
        at += piece;
    }
}

// Checks no permissions itself: callers must first have made sure the whole range is mapped.
void AddressSpace::host_write(uint32_t addr, std::span<const uint8_t> bytes) {
    pages(addr, bytes.size(), [&](uint32_t at, size_t offset, size_t size) {
        Frame before = frame_at(at);
        Frame f = own_frame(at);
        std::memcpy(physical_.host(f) + at % kPage, bytes.data() + offset, size);
        bool code = page_perms(at) & kExec;
        if (code && physical_.has_code(f)) cpu_.drop_translations(physical_.physical(f));
        // The processor may still reach the frame the page had before.
        if (f != before || code) cpu_.flush(*this);
    });
}

void AddressSpace::poke(uint32_t addr, std::span<const uint8_t> bytes) {
    // Does nothing, without a word to the caller, if any part of the range is unmapped.
    if (!bytes.empty() && accessible(addr, bytes.size(), 0)) host_write(addr, bytes);
}

bool AddressSpace::read(uint32_t addr, std::span<uint8_t> out) const {
    // The whole range is checked before the first byte is copied, so a failed read leaves out
    // untouched.
    if (!accessible(addr, out.size(), kRead)) return false;
    pages(addr, out.size(), [&](uint32_t at, size_t offset, size_t size) {
        std::memcpy(out.data() + offset, physical_.host(frame_at(at)) + at % kPage, size);
    });
    return true;
}

bool AddressSpace::write(uint32_t addr, std::span<const uint8_t> in) {
    // All or nothing: a range that ends in a page without write permission changes no byte.
    if (!accessible(addr, in.size(), kWrite)) return false;
    host_write(addr, in);
    return true;
}

std::optional<std::string> AddressSpace::read_string(uint32_t addr, size_t max_len) const {
    std::string text;
    uint64_t at = addr;
    while (true) {
        const Region *r = at < kTop ? region_at(uint32_t(at)) : nullptr;
        if (!r || !(r->perms & kRead)) return std::nullopt;
        uint64_t end = uint64_t(r->start) + r->size;
        while (at < end) {
            const uint8_t *page = physical_.host(frame_at(uint32_t(at)));
            // Regions end on page borders, so running to the end of the page cannot leave the
            // region.
            for (uint32_t i = uint32_t(at % kPage); i < kPage; ++i, ++at) {
                char c = char(page[i]);
                if (c == 0) return text;
                // The zero is tested first, so max_len does not count it: "abc" passes with 3 and
                // fails with 2.
                if (text.size() >= max_len) return std::nullopt;
                text.push_back(c);
            }
        }
    }
}

bool AddressSpace::read_word(uint32_t addr, uint32_t &value) const {
    uint8_t bytes[4];
    // The word may be unaligned and straddle two pages; value is set only on success.
    if (!read(addr, bytes)) return false;
    std::memcpy(&value, bytes, 4);
    return true;
}

bool AddressSpace::write_word(uint32_t addr, uint32_t value) {
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    return write(addr, bytes);
}

}  // namespace d7e
