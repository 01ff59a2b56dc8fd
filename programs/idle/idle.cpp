// idle: what the kernel runs when no other thread can; it never calls
// the kernel.
int main(int, char **) {
    for (;;) {
    }
}
