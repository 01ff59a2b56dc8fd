// String and memory helpers. memcpy is also correct for overlapping ranges,
// so memmove is memcpy.
#include <stdint.h>
#include <string.h>

namespace {
// A 32-bit word at any address, allowed to alias any object.
typedef uint32_t __attribute__((may_alias, aligned(1))) any_word;

// Null until a scan has started and again once one has run out of text. There is just this one
// place, so starting a second string drops the rest of the first.
char *saved_position;   // strtok's place in the string it scans

// The zero byte is never a delimiter, since the loop stops at the end of the list. strtok
// therefore has to test for the end of its string itself.
bool is_delimiter(char c, const char *delimiters) {
    for (; *delimiters; delimiters++)
        if (*delimiters == c) return true;
    return false;
}
}  // namespace

extern "C" int strlen(const char *s) {
    int n = 0;
    while (s[n] != 0) n++;
    return n;
}

extern "C" int strcmp(const char *a, const char *b) {
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    // Testing x alone for the end is enough: if b ends first, the bytes differ and the loop stops
    // there too.
    while (*x != 0 && *x == *y) {
        x++;
        y++;
    }
    return *x - *y;
}

// Cuts words out of s in place, so s must be writable. With "a,,b" and ",", the first call zeroes
// the first comma and returns "a"; a call with null skips the second comma and returns "b"; the
// next returns null.
extern "C" char *strtok(char *s, const char *delimiters) {
    if (s == nullptr) s = saved_position;
    if (s == nullptr) return nullptr;
    while (*s != 0 && is_delimiter(*s, delimiters)) s++;
    if (*s == 0) {
        saved_position = nullptr;
        return nullptr;
    }
    char *word = s;
    while (*s != 0 && !is_delimiter(*s, delimiters)) s++;
    // The last word already ends in the string's own zero, and s + 1 would lie behind the string.
    if (*s == 0) {
        saved_position = nullptr;
    } else {
        *s = 0;
        saved_position = s + 1;
    }
    return word;
}

extern "C" void *memset(void *buf, int value, size_t n) {
    unsigned char *p = (unsigned char *)buf;
    for (size_t i = 0; i < n; i++) p[i] = (unsigned char)value;
    return buf;
}

extern "C" void *memcpy(void *dst, const void *src, size_t n) {
    unsigned char *d = (unsigned char *)dst;
    const unsigned char *s = (const unsigned char *)src;
    if (d == s) return dst;
    // The destination starts inside the source, so copy from the end. Moving "abc" up by one
    // forwards would read bytes already overwritten and give "aaa".
    if (d > s && d < s + n) {
        while (n > 0) {
            n--;
            d[n] = s[n];
        }
        return dst;
    }
    // Forwards: each word is read before it is written, and a destination
    // below the source only overwrites bytes already read.
    for (; n >= 4; n -= 4, d += 4, s += 4) *(any_word *)d = *(const any_word *)s;
    for (; n > 0; n--) *d++ = *s++;
    return dst;
}

extern "C" void zero_fill(void *buf, int n) {
    unsigned char *p = (unsigned char *)buf;
    if (n >= 16) {
        // Aligning takes at most 3 bytes, so n is still at least 13 afterwards. With an address
        // ending in 1 and n = 18: 3 bytes, 3 words, then 3 bytes.
        for (; ((uintptr_t)p & 3) != 0; n--) *p++ = 0;
        for (; n >= 4; n -= 4, p += 4) *(any_word *)p = 0;
    }
    for (; n > 0; n--) *p++ = 0;
}

extern "C" char *strcpy(char *dst, const char *src) {
    char *d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

extern "C" char *strncpy(char *dst, const char *src, size_t n) {
    size_t i = 0;
    // A source of n or more characters fills dst without a closing zero; a shorter one is padded
    // with zeros up to n.
    for (; i < n && src[i] != 0; i++) dst[i] = src[i];
    for (; i < n; i++) dst[i] = 0;
    return dst;
}

extern "C" char *strcat(char *dst, const char *src) {
    strcpy(dst + strlen(dst), src);
    return dst;
}

extern "C" int strncmp(const char *a, const char *b, size_t n) {
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    for (; n > 0; n--, x++, y++) {
        if (*x != *y || *x == 0) return *x - *y;
    }
    return 0;
}

extern "C" char *strchr(const char *s, int c) {
    for (;; s++) {
        // Compared before the end test, so looking for 0 finds the terminator.
        if (*s == (char)c) return (char *)s;
        if (*s == 0) return nullptr;
    }
}

extern "C" char *strrchr(const char *s, int c) {
    const char *found = nullptr;
    for (;; s++) {
        if (*s == (char)c) found = s;
        if (*s == 0) return (char *)found;
    }
}

extern "C" void *memmove(void *dst, const void *src, size_t n) { return memcpy(dst, src, n); }

extern "C" int memcmp(const void *a, const void *b, size_t n) {
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    for (; n > 0; n--, x++, y++) {
        if (*x != *y) return *x - *y;
    }
    return 0;
}
