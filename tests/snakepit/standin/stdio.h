// Stand-in for the runtime's stdio.h in the host build of the game.
#pragma once

#define printf pit_printf

extern "C" int pit_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
