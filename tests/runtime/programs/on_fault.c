/* A fault handed to the SIGINT handler in place, with the registers of the faulting store, as
 * an interrupt at that instruction would be. In C: a signal handler that calls another through
 * a pointer is foreign code to the register scheme. */
#include <signal.h>
#include <stddef.h>

static struct sigaction interrupt_action;

static void on_fault(int signal_number, siginfo_t *info, void *interrupted) {
  (void)signal_number;
  interrupt_action.sa_sigaction(SIGINT, info, interrupted);
}

/* Stores into the memory of the fault are interrupts from now on. */
void interrupt_on_fault(void) {
  sigaction(SIGINT, NULL, &interrupt_action);
  struct sigaction fault = {0};
  fault.sa_sigaction = on_fault;
  fault.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &fault, NULL);
}
