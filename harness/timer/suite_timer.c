/* suite_timer COMMAND [ARGUMENT...]: runs the command once, with this process's standard
   streams, and then writes "suite_timer: SECONDS STATUS USER SYSTEM PEAK" as the last line of
   standard error: the wall time from start to exit, the command's exit status (128 plus the
   signal that ended it; 127 when it could not be started), the processor time the command
   and the children it waited for spent in user mode and in the kernel, in seconds, and the
   peak resident memory of the largest of them, in KiB. Exits with that status. */

#define _DEFAULT_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds_since(const struct timespec *start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static double seconds_of(const struct timeval *t) {
  return (double)t->tv_sec + (double)t->tv_usec / 1e6;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: suite_timer COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) {
    perror("suite_timer: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[1], argv + 1);
    fprintf(stderr, "suite_timer: cannot run %s\n", argv[1]);
    _exit(127);
  }
  int status;
  struct rusage usage;
  /* No signal handler is installed, so the wait is not interrupted. wait4 gives the child's
     own usage, which holds that of the children it waited for. */
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("suite_timer: wait4");
    return 2;
  }
  double seconds = seconds_since(&start);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(stderr, "suite_timer: %.9f %d %.6f %.6f %ld\n", seconds, code,
          seconds_of(&usage.ru_utime), seconds_of(&usage.ru_stime), usage.ru_maxrss);
  return code;
}
