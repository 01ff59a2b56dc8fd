// The string functions of string.h that the system's runtime does not
// have (and ctype.h's isblank); the runtime's strlen, strcmp, strcpy,
// memcpy and the others serve the rest.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool in_set(char c, const char *set) { return c != '\0' && strchr(set, c) != nullptr; }

}  // namespace

extern "C" {

size_t strnlen(const char *s, size_t limit) {
    size_t n = 0;
    while (n < limit && s[n] != '\0') n++;
    return n;
}

char *strncat(char *dst, const char *src, size_t n) {
    char *tail = dst + strlen(dst);
    size_t i = 0;
    for (; i < n && src[i] != '\0'; i++) tail[i] = src[i];
    tail[i] = '\0';
    return dst;
}

// There are no locales: collation is the byte order, and the text
// transformed for it is the text.
int strcoll(const char *a, const char *b) { return strcmp(a, b); }

size_t strxfrm(char *dst, const char *src, size_t n) {
    size_t length = strlen(src);
    if (length < n) memcpy(dst, src, length + 1);
    return length;
}

int isblank(int c) { return c == ' ' || c == '\t'; }

char *strstr(const char *haystack, const char *needle) {
    size_t length = strlen(needle);
    for (; *haystack != '\0' || length == 0; haystack++) {
        if (strncmp(haystack, needle, length) == 0) return (char *)haystack;
        if (*haystack == '\0') break;
    }
    return nullptr;
}

size_t strspn(const char *s, const char *accept) {
    size_t n = 0;
    while (in_set(s[n], accept)) n++;
    return n;
}

size_t strcspn(const char *s, const char *reject) {
    size_t n = 0;
    while (s[n] != '\0' && !in_set(s[n], reject)) n++;
    return n;
}

char *strpbrk(const char *s, const char *accept) {
    s += strcspn(s, accept);
    return *s != '\0' ? (char *)s : nullptr;
}

void *memchr(const void *s, int c, size_t n) {
    const unsigned char *bytes = (const unsigned char *)s;
    for (size_t i = 0; i < n; i++)
        if (bytes[i] == (unsigned char)c) return (void *)(bytes + i);
    return nullptr;
}

char *strndup(const char *s, size_t limit) {
    size_t length = strnlen(s, limit);
    char *copy = (char *)malloc(length + 1);
    if (copy == nullptr) return nullptr;
    memcpy(copy, s, length);
    copy[length] = '\0';
    return copy;
}

char *strdup(const char *s) { return strndup(s, strlen(s)); }

}
