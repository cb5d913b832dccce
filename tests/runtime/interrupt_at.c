// Preloaded into a traced program, raises SIGINT from inside the C library at one chosen
// moment, so that the interrupt report can be compared with the chain expected there:
//   INTERRUPT_AT_BYTE=N         while the Nth byte is written to standard output by fputc
//   INTERRUPT_AT_MALLOC_SIZE=S  in the first malloc of exactly S bytes
//   INTERRUPT_AT_STRCMP=1       in the first strcmp
//   INTERRUPT_AT_SIGACTION=1    in the sigaction that installs a SIGINT handler, once it is in
//                               place
//   INTERRUPT_AT_PRINTF=1       in the first printf
//   INTERRUPT_AT_PERSONALITY=N  in the Nth call of the C++ personality routine while an
//                               exception unwinds (its cleanup phase), before the routine runs
// INTERRUPT_SIGNAL=N raises signal N instead. The signal is raised with the register that the
// register scheme of trace records keeps its chain in holding a value of its own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unwind.h>

#include "register_in_use.h"

extern void *__libc_malloc(size_t bytes);

static int signal_raised = SIGINT;

static void raise_signal(int signal_number) {
  raise(signal_number);
}

static void interrupt(void) {
  call_with_register_in_use(raise_signal, signal_raised);
}

static long byte_target = -1;
static long bytes_written;
static long malloc_size_target = -1;
static int strcmp_target;
static int sigaction_target;
static int printf_target;
static long personality_target = -1;
static int (*next_fputc)(int, FILE *);
static int (*next_sigaction)(int, const struct sigaction *, struct sigaction *);

__attribute__((constructor)) static void read_targets(void) {
  const char *byte = getenv("INTERRUPT_AT_BYTE");
  const char *size = getenv("INTERRUPT_AT_MALLOC_SIZE");
  const char *personality = getenv("INTERRUPT_AT_PERSONALITY");
  const char *raised = getenv("INTERRUPT_SIGNAL");
  byte_target = byte ? atol(byte) : -1;
  malloc_size_target = size ? atol(size) : -1;
  strcmp_target = getenv("INTERRUPT_AT_STRCMP") != NULL;
  sigaction_target = getenv("INTERRUPT_AT_SIGACTION") != NULL;
  printf_target = getenv("INTERRUPT_AT_PRINTF") != NULL;
  personality_target = personality ? atol(personality) : -1;
  if (raised)
    signal_raised = atoi(raised);
  next_fputc = (int (*)(int, FILE *))dlsym(RTLD_NEXT, "fputc");
  next_sigaction =
      (int (*)(int, const struct sigaction *, struct sigaction *))dlsym(RTLD_NEXT, "sigaction");
}

int fputc(int c, FILE *stream) {
  if (stream == stdout && ++bytes_written == byte_target)
    interrupt();
  return next_fputc(c, stream);
}

void *malloc(size_t bytes) {
  if (malloc_size_target >= 0 && (size_t)malloc_size_target == bytes) {
    malloc_size_target = -1;
    interrupt();
  }
  return __libc_malloc(bytes);
}

int strcmp(const char *a, const char *b) {
  if (strcmp_target) {
    strcmp_target = 0;
    interrupt();
  }
  const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
  while (*x != 0 && *x == *y)
    ++x, ++y;
  return *x - *y;
}

int sigaction(int signal_number, const struct sigaction *action, struct sigaction *old) {
  int result = next_sigaction(signal_number, action, old);
  if (sigaction_target && signal_number == SIGINT && action != NULL) {
    sigaction_target = 0;
    interrupt();
  }
  return result;
}

int printf(const char *format, ...) {
  if (printf_target) {
    printf_target = 0;
    interrupt();
  }
  va_list arguments;
  va_start(arguments, format);
  int written = vprintf(format, arguments);
  va_end(arguments);
  return written;
}

/* The personality routine of the DWARF unwinder; ARM's EABI unwinder calls another. */
#ifndef __ARM_EABI_UNWINDER__
static long personality_calls;

typedef _Unwind_Reason_Code personality(int, _Unwind_Action, _Unwind_Exception_Class,
                                        struct _Unwind_Exception *, struct _Unwind_Context *);

_Unwind_Reason_Code __gxx_personality_v0(int version, _Unwind_Action actions,
                                         _Unwind_Exception_Class kind,
                                         struct _Unwind_Exception *exception,
                                         struct _Unwind_Context *context) {
  static personality *next;
  if (next == NULL)
    next = (personality *)dlsym(RTLD_NEXT, "__gxx_personality_v0");
  if ((actions & _UA_CLEANUP_PHASE) && ++personality_calls == personality_target)
    interrupt();
  return next(version, actions, kind, exception, context);
}
#endif
