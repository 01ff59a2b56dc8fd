// Stand-in for the runtime's syscall.h when the game is built for the host:
// every kernel call it makes goes to the scripted console and clock of
// host_game.cpp instead of a trap.
#pragma once

#define sleep pit_sleep
#define print pit_print
#define set_cursor pit_set_cursor
#define set_text_color pit_set_text_color
#define exit_task pit_exit_task

extern "C" {
int pit_sleep(int ticks);
int pit_print(int len, const char *buf);
int pit_set_cursor(int row, int col);
int pit_set_text_color(int color);
int pit_exit_task(int status);
}
