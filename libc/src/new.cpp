// C++'s allocation operators on the system's heap allocator (over-aligned
// types included), and the call the compiler makes for a pure virtual
// function. A new that finds
// the heap full ends the program with a message (there are no exceptions
// to throw); the nothrow forms return a null pointer instead.
#include <malloc.h>
#include <stdlib.h>

typedef __SIZE_TYPE__ size_t;

namespace std {
struct nothrow_t {
    explicit nothrow_t() = default;
};
extern const nothrow_t nothrow;
const nothrow_t nothrow{};
enum class align_val_t : size_t {};
}  // namespace std

namespace {

const char out_of_memory_text[] = "new: out of memory (%u bytes asked for)";

void *allocate(size_t size) { return malloc(size == 0 ? 1 : size); }

void *allocate_or_end(size_t size) {
    void *block = allocate(size);
    if (block == nullptr) panic(out_of_memory_text, (unsigned)size);
    return block;
}

// Over-aligned types: a block with room to move the start up to the
// alignment, and the heap's own pointer kept in the word before it.
void *allocate_aligned(size_t size, std::align_val_t alignment) {
    size_t align = (size_t)alignment < sizeof(void *) ? sizeof(void *) : (size_t)alignment;
    if (size > (size_t)-1 - align - sizeof(void *)) return nullptr;
    char *block = (char *)malloc(size + align + sizeof(void *));
    if (block == nullptr) return nullptr;
    size_t start = ((size_t)block + sizeof(void *) + align - 1) & ~(align - 1);
    ((void **)start)[-1] = block;
    return (void *)start;
}

void *allocate_aligned_or_end(size_t size, std::align_val_t alignment) {
    void *block = allocate_aligned(size, alignment);
    if (block == nullptr) panic(out_of_memory_text, (unsigned)size);
    return block;
}

void free_aligned(void *block) {
    if (block != nullptr) free(((void **)block)[-1]);
}

}  // namespace

void *operator new(size_t size) { return allocate_or_end(size); }
void *operator new[](size_t size) { return allocate_or_end(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return allocate(size); }

void operator delete(void *block) noexcept { free(block); }
void operator delete[](void *block) noexcept { free(block); }
void operator delete(void *block, size_t) noexcept { free(block); }
void operator delete[](void *block, size_t) noexcept { free(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { free(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { free(block); }

extern "C" void __cxa_pure_virtual() { panic("a pure virtual function was called"); }

void *operator new(size_t size, std::align_val_t a) { return allocate_aligned_or_end(size, a); }
void *operator new[](size_t size, std::align_val_t a) { return allocate_aligned_or_end(size, a); }
void *operator new(size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return allocate_aligned(size, a);
}
void *operator new[](size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return allocate_aligned(size, a);
}
void operator delete(void *block, std::align_val_t) noexcept { free_aligned(block); }
void operator delete[](void *block, std::align_val_t) noexcept { free_aligned(block); }
void operator delete(void *block, size_t, std::align_val_t) noexcept { free_aligned(block); }
void operator delete[](void *block, size_t, std::align_val_t) noexcept { free_aligned(block); }
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    free_aligned(block);
}
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    free_aligned(block);
}
