/*
 * Both exported functions go through call_with_register_in_use; raise_signal gives raise the
 * void(int) shape that a callback needs.
 */
#include "tests/foreign_code/foreign.h"

#include <signal.h>

#include "tests/runtime/register_in_use.h"

void call_back(void (*callback)(int), int argument) {
  call_with_register_in_use(callback, argument);
}

static void raise_signal(int signal_number) {
  raise(signal_number);
}

void raise_in_use(int signal_number) {
  call_with_register_in_use(raise_signal, signal_number);
}
