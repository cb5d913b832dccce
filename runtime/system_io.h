// The console and exit primitives: every byte the system writes goes through print_char.
#pragma once

#include "lib/types.h"

void print_char(CHARACTER byte);
void print_string(const char *text);
void print_integer(INTEGER_64 n);
[[noreturn]] void die_with_code(int status);
