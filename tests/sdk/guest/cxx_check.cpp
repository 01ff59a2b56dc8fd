// The SDK's C++ support as a program uses it: global objects constructed
// before main and destroyed after it, new and delete in every form, and
// gcc's freestanding headers. With "exhaust" it asks for more memory than
// the machine has.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <stdio.h>
#include <string.h>

// Statics start out zeroed, so ready reads 1 in main only if the constructor has already run. The
// name is kept as a pointer and must outlive the object, as string literals do.
struct Announced {
    const char *name;
    int ready;
    explicit Announced(const char *name) : name(name), ready(1) { printf("construct %s\n", name); }
    ~Announced() { printf("destroy %s\n", name); }
};

Announced first_global("first");
Announced second_global("second");

// The virtual destructor is what lets main delete a Square through a Shape pointer.
struct Shape {
    virtual ~Shape() = default;
    virtual int area() const = 0;
};

struct Square : Shape {
    int side;
    explicit Square(int side) : side(side) {}
    int area() const override { return side * side; }
};

// 64 is more than plain new guarantees, so new Line[3] goes through the aligned forms of operator
// new[] and delete[].
struct alignas(64) Line {
    char bytes[64];
};

static_assert(std::is_same_v<std::int32_t, int>);
static_assert(std::numeric_limits<std::uint8_t>::max() == 255);
static_assert(sizeof(std::max_align_t) >= sizeof(double));
static_assert(std::optional<int>(3).value_or(0) == 3 && !std::optional<int>().has_value());
static_assert(std::get<1>(std::tuple<int, char>(1, 'x')) == 'x');

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "exhaust") == 0) {
        // 0x7ffff000 is 4096 bytes short of 2 GiB, so it still fits a signed 32-bit size.
        char *none = new (std::nothrow) char[0x7ffff000];
        printf("nothrow new gave %s\n", none == nullptr ? "null" : "memory");
        char *huge = new char[0x7ffff000];
        printf("new gave %p\n", huge);
        // Reached only if the plain new succeeded.
        return 1;
    }
    printf("main sees %d %d\n", first_global.ready, second_global.ready);

    Shape *shape = new Square(7);
    printf("area %d\n", shape->area());
    delete shape;

    int *many = new int[100];
    // The last element, bytes 396 to 399 of the block, so the write reaches its far end.
    many[99] = 5;
    delete[] many;
    int *one = new (std::nothrow) int(11);
    printf("nothrow %d\n", *one);
    delete one;
    Line *lines = new Line[3];
    printf("aligned %d\n", (int)((uintptr_t)lines % alignof(Line)));
    delete[] lines;

    std::array<int, 6> values{4, 1, 5, 9, 2, 6};
    std::sort(values.begin(), values.end());
    printf("sorted");
    for (int v : values) printf(" %d", v);
    printf("\n");
    // The initializer-list form returns its pair by value, so low and high stay valid after the
    // list is gone; the two-argument form would return references.
    auto [low, high] = std::minmax({3, 8, 1});
    std::pair<int, int> pair{1, 2};
    std::swap(pair.first, pair.second);
    printf("minmax %d %d pair %d %d\n", low, high, pair.first, pair.second);
    // %g keeps six significant digits, hence 1.41421. The host test expects exactly 1 from
    // isblank, although C promises only a nonzero value.
    printf("cmath %g %g cstring %u cctype %d\n", std::sqrt(2.0), std::fabs(-1.5f),
           (unsigned)std::strlen("four"), std::isblank('\t'));
    return 0;
}
