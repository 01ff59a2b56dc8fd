// A crash in code the compiler inlined two calls deep at the SDK's
// default -O2: main calls process, which calls sum_list, and both calls
// are inlined, so the faulting instruction lies in main's own code. The
// list ends in a stray pointer. The marked lines are what the report must
// name.
#include <stdint.h>

struct Node {
    int value;
    Node *next;
};

static int sum_list(const Node *head) {
    int sum = 0;
    for (const Node *n = head; n; n = n->next) sum += n->value;   // MARK sum_list reads
    return sum;
}

static int process(const Node *head) {
    return sum_list(head) * 2;   // MARK process calls sum_list
}

int main(int argc, char **) {
    static Node last, first;
    last = {3, reinterpret_cast<Node *>(uintptr_t(argc) << 4)};
    first = {1, &last};
    return process(&first);   // MARK main calls process
}
