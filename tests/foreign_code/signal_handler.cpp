// A signal handler of one's own runs traced code: it begins with FOREIGN_ENTRY, and continues
// the chain of the code the signal interrupts. Built with UNMARKED it does not. The first
// argument chooses what the signal interrupts: "foreign" foreign code (SIGUSR1), "traced" a
// store of traced code into a read-only page (SIGSEGV), "output" the byte print_char writes
// (SIGUSR1 raised in fputc by tests/runtime/interrupt_at.c). The handler fails a check, or
// with a second argument "interrupt" is interrupted in foreign code first.
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "lib/number/integer/intz.h"
#include "lib/program.h"
#include "runtime/zeph.h"
#include "tests/foreign_code/foreign.h"

namespace {

bool interrupting = false;

void on_signal(int signal_number) {
#ifndef UNMARKED
  FOREIGN_ENTRY;
#endif
  ENTER;
  if (interrupting)
    AT(FOREIGN(raise_in_use(SIGINT)));
  REQUIRE(signal_number == SIGTERM);
}

void install(int signal_number) {
  ENTER;
  AT(FOREIGN(std::signal(signal_number, on_signal)));
}

void store_into(volatile int *page) {
  ENTER;
  *page = 1;
}

void interrupt(const char *where) {
  ENTER;
  if (FOREIGN(std::strcmp(where, "foreign")) == 0) {
    AT(FOREIGN(raise_in_use(SIGUSR1)));
  } else if (FOREIGN(std::strcmp(where, "traced")) == 0) {
    void *page = FOREIGN(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    AT(store_into(static_cast<volatile int *>(page)));
  } else {
    INTZ n = AT(INTZ::to_intz(12345));
    AT(n.println());
  }
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  if (argc < 2)
    return 2;
  interrupting = argc > 2 && FOREIGN(std::strcmp(argv[2], "interrupt")) == 0;
  AT(install(SIGUSR1));
  AT(install(SIGSEGV));
  AT(interrupt(argv[1]));
  return 0;
}
