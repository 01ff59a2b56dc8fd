// idle: what the kernel runs when no other thread can. It loops for ever
// without calling the kernel, printing or touching memory; the kernel takes
// the processor back by preempting it.
int main(int, char **) {
    for (;;) {
        // An empty statement the compiler must keep, so the loop stays a
        // loop rather than something it may assume ends.
        __asm__ volatile("");
    }
}
