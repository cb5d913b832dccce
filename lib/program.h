// The start of a program built on this library. Its entry pushes the root record (ROOT) and
// then calls start_program, before anything else.
#pragma once

#include "lib/types.h"

extern int arg_count;
extern char **arg_vector;

void start_program(int argc, char **argv);

// The program-wide objects that need the heap (free_div), made once. start_program calls it; a
// test or a benchmark that must leave standard output and signals alone calls it by itself.
void start_pools();
