/* suite_timer COMMAND [ARGUMENT...]: runs the command once, with this process's standard
   streams, and then writes "suite_timer: SECONDS STATUS" as the last line of standard error:
   the wall time from start to exit, and the command's exit status (128 plus the signal that
   ended it; 127 when it could not be started). Exits with that status. */

#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds_since(const struct timespec *start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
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
  /* No signal handler is installed, so the wait is not interrupted. */
  if (waitpid(child, &status, 0) < 0) {
    perror("suite_timer: waitpid");
    return 2;
  }
  double seconds = seconds_since(&start);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(stderr, "suite_timer: %.9f %d\n", seconds, code);
  return code;
}
