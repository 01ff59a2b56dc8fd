// The program the reverse debugging tests go back in: a loop calling a
// small function, then a global pointer overwritten through a stray
// pointer at the bottom of a deep call chain, found bad (a crash) only
// much later. Built without optimisation so every local can be printed.
#include <stdint.h>
#include <stdio.h>

int counter;
int *volatile target = &counter;

namespace {

int tick(int i) {
    int next = counter + i;   // MARK tick body
    counter = next;
    return next;
}

void level5(int **slot, int depth) {
    *slot = reinterpret_cast<int *>(uintptr_t(depth * 4));   // MARK stray write
}
void level4(int **slot, int depth) { level5(slot, depth + 1); }
void level3(int **slot, int depth) {
    level4(slot, depth + 1);   // MARK level3 call
}
void level2(int **slot, int depth) { level3(slot, depth + 1); }
void level1(int **slot, int depth) { level2(slot, depth + 1); }

}  // namespace

int main() {
    for (int i = 0; i < 5; i++) tick(i);
    printf("counter %d\n", counter);
    // A pointer meant for counter that lands on target.
    char *base = reinterpret_cast<char *>(&counter);
    int **stray = reinterpret_cast<int **>(base + (reinterpret_cast<char *>(const_cast<int **>(&target)) - base));
    level1(stray, 0);   // MARK main call
    for (int i = 0; i < 1000; i++) counter += i;
    *target = counter;   // MARK crash
    return 0;
}
