// The start of a program built on this library. Its entry pushes the root record (ROOT) and
// then calls start_program, before anything else.
#pragma once

#include "lib/types.h"

extern int arg_count;
extern char **arg_vector;

void start_program(int argc, char **argv);
