// qsort (a heap sort: no recursion, n log n comparisons at worst, no
// memory of its own) and bsearch.
#include <stdlib.h>

namespace {

typedef int (*comparison)(const void *, const void *);

void swap_elements(char *a, char *b, size_t size) {
    for (size_t i = 0; i < size; i++) {
        char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Moves the element at root down until the heap of count elements below
// it is in order again.
void sift_down(char *base, size_t root, size_t count, size_t size, comparison compare) {
    for (;;) {
        size_t child = 2 * root + 1;
        if (child >= count) return;
        if (child + 1 < count && compare(base + child * size, base + (child + 1) * size) < 0)
            child++;
        if (compare(base + root * size, base + child * size) >= 0) return;
        swap_elements(base + root * size, base + child * size, size);
        root = child;
    }
}

}  // namespace

extern "C" void qsort(void *base, size_t count, size_t size, comparison compare) {
    char *elements = (char *)base;
    if (count < 2 || size == 0) return;
    for (size_t root = count / 2; root-- > 0;) sift_down(elements, root, count, size, compare);
    for (size_t last = count - 1; last > 0; last--) {
        swap_elements(elements, elements + last * size, size);
        sift_down(elements, 0, last, size, compare);
    }
}

extern "C" void *bsearch(const void *key, const void *base, size_t count, size_t size,
                         comparison compare) {
    const char *low = (const char *)base;
    while (count > 0) {
        const char *middle = low + (count / 2) * size;
        int order = compare(key, middle);
        if (order == 0) return (void *)middle;
        if (order > 0) {
            low = middle + size;
            count -= count / 2 + 1;
        } else {
            count /= 2;
        }
    }
    return nullptr;
}
