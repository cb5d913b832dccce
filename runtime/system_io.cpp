#include "runtime/system_io.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "runtime/zeph.h"

#if !ZEPH_TRACE
namespace {
context untraced_output; // without records, print_char's mark that a byte is being written
}
#endif

void print_char(CHARACTER byte) {
  ENTER;
  // An interrupt that lands inside fputc is held until the byte is written, so the handler
  // never enters the stream while this call is updating it; and whatever interrupts it finds
  // the chain at this record.
#if ZEPH_SCHEME == ZEPH_SCHEME_REGISTER
  ZEPH_REGISTER_STORE(zeph_in_output);
#elif ZEPH_TRACE
  zeph_in_output = &z_context;
#else
  zeph_in_output = &untraced_output;
#endif
  AT(platform::fputc(byte));
  zeph_in_output = nullptr;
  // Not a step: the report shows this record where the interrupt found it, at the fputc.
  if (zeph_interrupt_pending)
    report_interrupt();
}

void print_string(const char *text) {
  ENTER;
  LOOP;
  for (const char *p = text; *p != 0; ++p) {
    BODY;
    AT(print_char(*p));
  }
}

void print_integer(INTEGER_64 n) {
  ENTER;
  UINTEGER_64 magnitude = static_cast<UINTEGER_64>(n);
  if (n < 0) {
    AT(print_char('-'));
    magnitude = 0 - magnitude; // the most negative value's magnitude has no signed form
  }
  UINTEGER_64 quotient = magnitude / 10;
  if (quotient != 0)
    AT(print_integer(static_cast<INTEGER_64>(quotient)));
  AT(print_char(static_cast<CHARACTER>('0' + magnitude % 10)));
}

void die_with_code(int status) {
  ENTER;
  AT(platform::exit(status));
}

namespace platform {

void *malloc(size_t bytes) {
  return FOREIGN(std::malloc(bytes));
}

void *realloc(void *block, size_t bytes) {
  return FOREIGN(std::realloc(block, bytes));
}

// Called by print_char alone, under its output record: while it is set an interrupt is only
// noted, for print_char to report from its own record once the byte is out, and whatever else
// reads the chain reads it there. So this call leaves the chain unpublished.
int fputc(CHARACTER byte) {
  return std::fputc(static_cast<unsigned char>(byte), stdout);
}

void exit(int status) {
  FOREIGN(std::exit(status));
  __builtin_unreachable();
}

namespace {
char stdout_buffer[BUFSIZ];
void (*interrupt_handler)(int, void *);
void on_interrupt(int signal_number, siginfo_t *, void *interrupted) {
  interrupt_handler(signal_number, interrupted);
}

// Calls the C library: always inlined into the FOREIGN that publishes the chain around it.
[[gnu::always_inline]] inline void install_console(void (*handler)(int, void *)) {
  std::setvbuf(stdout, stdout_buffer, isatty(1) ? _IOLBF : _IOFBF, sizeof stdout_buffer);
  interrupt_handler = handler;
  struct sigaction action = {};
  action.sa_sigaction = on_interrupt;
  // As signal() installs it, restarting an interrupted write; and with the interrupted registers.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}
} // namespace

void start_console(void (*handler)(int, void *)) {
  FOREIGN(install_console(handler));
}

} // namespace platform
