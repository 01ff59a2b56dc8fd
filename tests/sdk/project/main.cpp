/*
 * Calls a C function through unmangled linkage and sorts an array with the C++ library.
 */
#include <algorithm>
#include <array>
#include <stdio.h>

extern "C" const char *greeting(int count);

int main(int argc, char **) {
    std::array<int, 3> sizes{3, 1, 2};
    std::sort(sizes.begin(), sizes.end());
    printf("%s; sorted %d %d %d\n", greeting(argc), sizes[0], sizes[1], sizes[2]);
    return 0;
}
