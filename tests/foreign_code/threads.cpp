// A second thread runs traced code from its start function, which begins with FOREIGN_ENTRY:
// its records never reach the first thread's chain. The second thread fails a check ("check"),
// interrupts itself in foreign code ("thread"), or sends the process an interrupt, which the
// first thread takes while it waits in pthread_join ("process").
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "lib/program.h"
#include "runtime/zeph.h"
#include "tests/foreign_code/foreign.h"

namespace {

void run(const char *how) {
  ENTER;
  if (FOREIGN(std::strcmp(how, "thread")) == 0) {
    AT(FOREIGN(raise_in_use(SIGINT)));
  } else if (FOREIGN(std::strcmp(how, "process")) == 0) {
    sigset_t interrupt; // blocked here, so that the first thread takes it
    FOREIGN(sigemptyset(&interrupt));
    FOREIGN(sigaddset(&interrupt, SIGINT));
    FOREIGN(pthread_sigmask(SIG_BLOCK, &interrupt, nullptr));
    AT(FOREIGN(kill(getpid(), SIGINT)));
    AT(FOREIGN(pause()));
  }
  REQUIRE(how == nullptr);
}

void *work(void *how) {
  FOREIGN_ENTRY;
  ENTER;
  AT(run(static_cast<const char *>(how)));
  return nullptr;
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  if (argc < 2)
    return 2;
  pthread_t thread;
  AT(FOREIGN(pthread_create(&thread, nullptr, work, argv[1])));
  AT(FOREIGN(pthread_join(thread, nullptr)));
  return 0;
}
