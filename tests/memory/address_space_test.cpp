// Address spaces over shared frames: a fork shares every frame until one
// side writes, read-only image pages with the same bytes share one frame
// across spaces, pages that are both writable and executable never share,
// and every frame comes back when its last user goes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "machine_memory.h"

namespace d7e::test {
namespace {

// Reads one byte through the space's own mapping. The starting 0xee is a value no test here
// expects, so a byte left unfilled does not pass for a zero page.
uint8_t byte_at(const AddressSpace &space, uint32_t addr) {
    uint8_t b = 0xee;
    EXPECT_TRUE(space.read(addr, {&b, 1}));
    return b;
}

TEST(AddressSpace, AForkSharesFramesUntilEitherSideWrites) {
    // Declared before the spaces, and so destroyed after them, which matters as they give their
    // frames back to it.
    Memory m;
    auto parent = m.space();
    ASSERT_TRUE(parent->map(kAt, 4 * kPage, kRead | kWrite, RegionKind::Grant));
    EXPECT_EQ(m.physical.in_use(), 0u) << "a new region reads as the zero frame";
    auto bytes = page_of(1);
    // Two of the four pages are written, which takes two frames; the other two stay on the zero
    // frame.
    ASSERT_TRUE(parent->write(kAt, bytes));
    ASSERT_TRUE(parent->write(kAt + kPage, bytes));
    EXPECT_EQ(m.physical.in_use(), 2u);

    auto child = m.space();
    ASSERT_TRUE(child->copy_from(*parent));
    EXPECT_EQ(m.physical.in_use(), 2u) << "the fork copies nothing yet";
    EXPECT_EQ(child->page_frame(kAt), parent->page_frame(kAt));
    // used() counts mapped pages, 4 in each of 2 spaces, while in_use() counts the frames really
    // taken, still 2.
    EXPECT_EQ(m.frames.used(), 8u) << "each space still counts all it maps";

    uint8_t two = 2, three = 3;
    // Each side writes a different shared page, so the copy is tested in both directions. Each
    // write takes one new frame, which makes the 2 into the 4 checked below.
    ASSERT_TRUE(child->write(kAt + 5, {&two, 1}));
    ASSERT_TRUE(parent->write(kAt + kPage + 5, {&three, 1}));
    EXPECT_EQ(byte_at(*parent, kAt + 5), 1) << "the child's write stays the child's";
    EXPECT_EQ(byte_at(*child, kAt + 5), 2);
    EXPECT_EQ(byte_at(*child, kAt + kPage + 5), 1) << "the parent's write stays the parent's";
    EXPECT_EQ(byte_at(*parent, kAt + kPage + 5), 3);
    EXPECT_EQ(byte_at(*child, kAt + 2 * kPage), 0) << "a page never written reads zero";
    EXPECT_EQ(m.physical.in_use(), 4u);

    child.reset();
    parent.reset();
    EXPECT_EQ(m.physical.in_use(), 0u) << "every frame comes back";
    EXPECT_EQ(m.frames.used(), 0u);
}

TEST(AddressSpace, ReadOnlyImagePagesWithTheSameBytesShareOneFrame) {
    Memory m;
    // Three spaces but two different contents, hence two frames.
    auto first = m.program(page_of(7)), second = m.program(page_of(7)),
         other = m.program(page_of(9));
    EXPECT_EQ(first->page_frame(kAt), second->page_frame(kAt));
    EXPECT_NE(first->page_frame(kAt), other->page_frame(kAt));
    EXPECT_EQ(m.physical.in_use(), 2u);

    // The kernel writing into one of them (a debugger, say) gives that one
    // a frame of its own.
    uint8_t patch = 0xcc;
    // poke writes where the program itself may not, and must split the shared frame first or the
    // patch would show in the first space too.
    second->poke(kAt, {&patch, 1});
    EXPECT_EQ(byte_at(*second, kAt), 0xcc);
    EXPECT_EQ(byte_at(*first, kAt), 7) << "the other run keeps the program's bytes";
    EXPECT_NE(first->page_frame(kAt), second->page_frame(kAt));

    // Once every run is gone the frames stay for the next one.
    first.reset();
    second.reset();
    other.reset();
    // Three frames were in use before the resets: the pages of 7 and of 9, and the patched copy.
    // Only the two shared ones are kept.
    EXPECT_EQ(m.shared.idle(), 2u);
    auto again = m.program(page_of(7));
    EXPECT_EQ(m.physical.in_use(), 2u) << "the next run found its page kept";
}

TEST(AddressSpace, KeptPagesNobodyUsesAreBoundedAndTheOldestGo) {
    Memory m;
    // The returned space is a temporary that dies at the end of each round, so its page is already
    // unused when the next one comes.
    for (int value = 0; value < 100; ++value) m.program(page_of(uint8_t(value)));
    EXPECT_EQ(m.shared.idle(), m.shared.keep());
    EXPECT_EQ(m.physical.in_use(), m.shared.keep());
    m.program(page_of(99));
    EXPECT_EQ(m.physical.in_use(), m.shared.keep()) << "the newest page was kept";
    // The space is held in s this time, so its frame is in use and comes on top of the kept ones.
    // Had the page of 0 still been kept, the count would not have risen.
    auto s = m.program(page_of(0));
    EXPECT_EQ(m.physical.in_use(), m.shared.keep() + 1) << "the oldest page was let go";
}

TEST(AddressSpace, WritableCodeNeverSharesAFrame) {
    Memory m;
    auto parent = m.space();
    ASSERT_TRUE(parent->map(kAt, kPage, kRead | kWrite | kExec, RegionKind::Image));
    parent->poke(kAt, page_of(4));
    // Must pass over this page, because it is writable.
    parent->share_read_only_pages();
    auto child = m.space();
    ASSERT_TRUE(child->copy_from(*parent));
    // The frames differ before either side writes: the fork copies such a page at once instead of
    // waiting for a write.
    EXPECT_NE(child->page_frame(kAt), parent->page_frame(kAt));
    EXPECT_EQ(byte_at(*child, kAt), 4);
}

TEST(AddressSpace, AFrameThatHeldCodeRunsItsNewCodeWhenUsedAgain) {
    Memory m;
    // The four bytes after 0xb8 are the constant, lowest first, so the value in the second byte is
    // what ends up in %eax.
    auto code = [](uint8_t value) {  // movl $value, %eax; xchg %ebx, %ebx
        return std::vector<uint8_t>{0xb8, value, 0, 0, 0, 0x87, 0xdb};
    };
    auto first = m.space();
    ASSERT_TRUE(first->map(kAt, kPage, kRead | kWrite | kExec, RegionKind::Image));
    first->poke(kAt, code(5));
    EXPECT_EQ(run_to_magic(m.cpu, *first), 5u);
    // Noted now, as the space is gone by the time the frame is compared.
    uint64_t frame = first->page_frame(kAt);
    first.reset();

    auto second = m.space();
    ASSERT_TRUE(second->map(kAt, kPage, kRead | kWrite | kExec, RegionKind::Image));
    // A precondition: on a different frame the old translation could not be met, and the last
    // check would prove nothing.
    ASSERT_EQ(second->page_frame(kAt), frame) << "the freed frame is the one used again";
    second->poke(kAt, code(7));
    EXPECT_EQ(run_to_magic(m.cpu, *second), 7u) << "the first space's translation ran";
}

TEST(AddressSpace, AKernelWriteIntoSharedCodeChangesWhatOnlyThatSpaceRuns) {
    Memory m;
    const uint8_t code[] = {0xb8, 5, 0, 0, 0, 0x87, 0xdb};  // movl $5, %eax; xchg %ebx, %ebx
    auto first = m.program(code), second = m.program(code);
    // Both spaces run before the write, so the code has already been run from the shared frame
    // when it changes.
    EXPECT_EQ(run_to_magic(m.cpu, *first), 5u);
    EXPECT_EQ(run_to_magic(m.cpu, *second), 5u);
    uint8_t seven = 7;
    // kAt + 1 is the low byte of the constant, so movl $5 becomes movl $7.
    second->poke(kAt + 1, {&seven, 1});  // a debugger's write, say
    EXPECT_EQ(run_to_magic(m.cpu, *second), 7u) << "the write runs where it was made";
    EXPECT_EQ(run_to_magic(m.cpu, *first), 5u) << "and nowhere else";
}

TEST(AddressSpace, ARemovedGrantMappedAgainReadsZero) {
    Memory m;
    auto s = m.space();
    ASSERT_TRUE(s->map(kAt, kPage, kRead | kWrite, RegionKind::Grant));
    auto bytes = page_of(5);
    ASSERT_TRUE(s->write(kAt, bytes));
    ASSERT_TRUE(s->remove_grant(kAt));
    EXPECT_EQ(m.physical.in_use(), 0u);
    ASSERT_TRUE(s->map(kAt, kPage, kRead | kWrite, RegionKind::Grant));
    // Writes beside the byte under test: the write makes the page take a real frame, where a mere
    // read would see the zero frame. Offset 0 would then still show 5 if the frame had not been
    // cleared.
    ASSERT_TRUE(s->write(kAt + 1, {bytes.data(), 1}));
    EXPECT_EQ(byte_at(*s, kAt), 0) << "a frame used before comes back cleared";
}

}  // namespace
}  // namespace d7e::test
