// A function inlined into its caller: the profile's stacks show it as a
// frame of its own over the function it was inlined into.
static inline __attribute__((always_inline)) int add_up(int n) {
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += i;  // volatile-free, but kept by the use below
    return sum;
}

__attribute__((noinline)) int outer(int n) { return add_up(n) + 1; }

int main() { return outer(1000) == 0 ? 1 : 0; }
