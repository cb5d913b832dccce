/* Foreign code that the programs of this directory call: built without the register scheme of
 * trace records, like a library a program of one's own calls, it uses the chain register for
 * itself while it calls back into the program or raises a signal. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Calls callback(argument). */
void call_back(void (*callback)(int), int argument);
/* Raises the signal on the calling thread. */
void raise_in_use(int signal_number);
/* Calls callback(argument) after setjmp; jump_back returns there with longjmp, and
 * run_jumping then raises SIGINT. */
void run_jumping(void (*callback)(int), int argument);
void jump_back(void);

#ifdef __cplusplus
}

/* C++ code built with exceptions: run_catching calls attempt(argument) and catches the int
 * throw_one throws. */
void run_catching(void (*attempt)(int), int argument);
void throw_one(int n);
#endif
