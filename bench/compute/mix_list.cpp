// The list part: a singly linked list of records built in random order,
// sorted by merging, searched and reversed. The check: the sorted list is
// in order and still holds every record (same count, same sum of keys).
#include "compute_mix.h"

namespace {

struct node {
    node *next;
    int16_t key;
    int16_t value;
};

const int node_count = 128;
// The nodes are reused: each mix_list call rewrites every key, value and link, so no state
// survives from the previous iteration.
node pool[node_count];

node *merge(node *a, node *b) {
    // A dummy first node spares the loop a special case for an empty result; only its next leaves
    // the function.
    node head{0, 0, 0};
    node *tail = &head;
    while (a && b) {
        // Taking a on equal keys keeps the sort stable. The double pointer lets one statement
        // advance whichever list was chosen.
        node **smaller = a->key <= b->key ? &a : &b;
        tail->next = *smaller;
        tail = *smaller;
        *smaller = (*smaller)->next;
    }
    tail->next = a ? a : b;
    return head.next;
}

// Bottom-up: runs of width 1, 2, 4, ... merged pairwise, no recursion.
node *sort(node *list) {
    // With 128 nodes, width 1 makes 64 merges and width 64 makes one, so the seventh pass returns.
    for (int width = 1;; width *= 2) {
        node *rest = list, *result = 0, **tail = &result;
        int merges = 0;
        while (rest) {
            node *a = rest;
            node *cut = a;
            for (int i = 1; i < width && cut->next; ++i) cut = cut->next;
            node *b = cut->next;
            // Run a must be cut off here, or merge would walk on into b and beyond.
            cut->next = 0;
            cut = b;
            for (int i = 1; i < width && cut && cut->next; ++i) cut = cut->next;
            // The remainder is saved before the end of b is cut, which would otherwise lose it.
            rest = cut ? cut->next : 0;
            if (cut) cut->next = 0;
            *tail = merge(a, b);
            while (*tail) tail = &(*tail)->next;
            ++merges;
        }
        list = result;
        // One merge covered the whole list; zero merges means it was empty.
        if (merges <= 1) return list;
    }
}

node *reverse(node *list) {
    node *done = 0;
    while (list) {
        node *next = list->next;
        list->next = done;
        done = list;
        list = next;
    }
    return done;
}

node *find(node *list, int16_t key) {
    while (list && list->key != key) list = list->next;
    return list;
}

}  // namespace

uint32_t mix_list(uint32_t seed, const char **failure) {
    uint32_t state = seed;
    node *list = 0;
    int32_t key_sum = 0;
    for (int i = 0; i < node_count; ++i) {
        node *n = &pool[i];
        // The mask keeps keys from 0 to 32767, so 128 of them sum to at most 4194176, well within
        // 32 bits.
        n->key = (int16_t)(mix_random(&state) & 0x7fff);
        n->value = (int16_t)i;
        key_sum += n->key;
        n->next = list;
        list = n;
    }
    list = sort(list);

    int count = 0;
    int32_t sorted_sum = 0;
    bool in_order = true;
    for (node *n = list; n; n = n->next) {
        ++count;
        sorted_sum += n->key;
        if (n->next && n->next->key < n->key) in_order = false;
    }
    if ((!in_order || count != node_count || sorted_sum != key_sum) && !*failure)
        *failure = "the sorted list lost its order or a record";

    uint16_t crc = 0xffff;
    // Nineteen lookups at scattered pool positions: i = 7 gives 259 % 128 = 3. With duplicate
    // keys, find returns the first in sorted order.
    for (int i = 0; i < node_count; i += 7) {
        node *found = find(list, pool[(i * 37) % node_count].key);
        crc = crc16_update(crc, (uint8_t)(found ? found->value : 0xff));
    }
    list = reverse(list);
    for (node *n = list; n; n = n->next) crc = crc16_update(crc16_update(crc, (uint8_t)n->key), (uint8_t)(n->key >> 8));
    return crc;
}
