/* Plain C code, as a library a program calls into would be: it calls back into the program
 * twice and then interrupts itself, using the chain register for itself throughout. */
#include <signal.h>

#include "../register_in_use.h"

static void raise_signal(int signal_number) {
  raise(signal_number);
}

void call_back_twice(void (*callback)(int)) {
  call_with_register_in_use(callback, 1);
  call_with_register_in_use(callback, 2);
  call_with_register_in_use(raise_signal, SIGINT);
}
