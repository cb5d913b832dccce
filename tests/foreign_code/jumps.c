/*
 * Keeps one jump target, usable only while run_jumping is active; longjmp's 1 selects its SIGINT
 * branch.
 */
#include <setjmp.h>
#include <signal.h>

#include "tests/foreign_code/foreign.h"
#include "tests/runtime/register_in_use.h"

static jmp_buf back;

void run_jumping(void (*callback)(int), int argument) {
  if (setjmp(back) == 0)
    call_with_register_in_use(callback, argument);
  else
    raise_in_use(SIGINT);
}

void jump_back(void) {
  longjmp(back, 1);
}
