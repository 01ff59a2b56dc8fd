// C++'s allocation operators on the system's heap allocator, and the
// calls the compiler makes for a pure virtual function. A new that finds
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
}  // namespace std

namespace {

const char out_of_memory_text[] = "new: out of memory (%u bytes asked for)";

void *allocate(size_t size) { return malloc(size == 0 ? 1 : size); }

void *allocate_or_end(size_t size) {
    void *block = allocate(size);
    if (block == nullptr) panic(out_of_memory_text, (unsigned)size);
    return block;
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
