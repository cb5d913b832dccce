// The console and exit primitives: every byte the system writes goes through print_char.
#pragma once

#include <cstddef>

#include "lib/types.h"

void print_char(CHARACTER byte);
void print_string(const char *text);
void print_integer(INTEGER_64 n);
[[noreturn]] void die_with_code(int status);

// The C library, as the traced code calls it: each call publishes the trace chain first (see
// FOREIGN in runtime/zeph.h), but fputc, which print_char alone calls, under its output record.
// No other file of the library calls the C library; fputc stays out of line, so that the check
// of each linked program (runtime/foreign_calls.py) can tell its call from any other.
namespace platform {
[[gnu::noinline]] void *malloc(size_t bytes);
[[gnu::noinline]] void *realloc(void *block, size_t bytes);
[[gnu::noinline]] int fputc(CHARACTER byte);
[[noreturn, gnu::noinline]] void exit(int status);
// A static buffer for standard output, and `handler` for SIGINT.
[[gnu::noinline]] void start_console(void (*handler)(int, void *));
} // namespace platform
