// Stand-in for the runtime's stdlib.h in the host build of the game.
#pragma once

#define atoi pit_atoi
#define panic pit_panic

extern "C" {
int pit_atoi(const char *s);
[[noreturn]] void pit_panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
}
