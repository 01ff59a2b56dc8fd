/*
 * What the game shares between its C++ and its hand-written key reader,
 * and the one piece of arithmetic worth checking on its own.
 */
#ifndef SNAKEPIT_H
#define SNAKEPIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The most recent key code, -1 when none is waiting. The key reader stores
 * into it, the game reads it and resets it; every access is one aligned
 * 32-bit load or store. */
extern volatile int last_key;

/* Stores -1 in last_key and starts the key-reader thread; returns the
 * thread id, or a negative value when no thread could be made. */
int start_key_reader(void);

/* Maps a 32-bit draw r onto 1..span, the way apples are placed:
 * r / (0xFFFFFFFF / span) + 1. The handful of draws at the very top of the
 * range would give span + 1, a cell in the wall; for those, and for a span
 * below 1, the result is 0 and the caller draws again. */
int field_position(unsigned int r, int span);

#ifdef __cplusplus
}
#endif

#endif
