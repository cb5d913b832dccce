/* local_timer FD COMMAND [ARGUMENT...]: how the driver runs a program on this machine. Starts
   the command once, with this process's standard streams, environment and process group, waits
   for it, and writes one line to the file descriptor FD, which the command does not inherit:

     ERRNO STATUS SECONDS USER SYSTEM PEAK

   the error that kept the command from starting (0 when it started; the rest is then 0), its
   wait status as wait4 gives it, the wall time from its start to its end, the processor time
   it and the children it waited for spent in user mode and in the kernel, in seconds, and the
   peak resident memory of the largest of them, in KiB. Exits with 0 once it has reported.

   The driver, a Python process of tens of MiB, cannot start a program itself and know its
   peak: the kernel counts in a process's peak the memory it had before its exec, which for a
   child of the driver is the driver's. This process is small, so the peak it reports is the
   program's own. It is no subreaper: what the program leaves running goes to the driver, which
   ends it. */

#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

int main(int argc, char **argv) {
  char *end;
  long fd = argc >= 3 ? strtol(argv[1], &end, 10) : -1;
  if (argc < 3 || *end != '\0' || fd < 0 || fcntl((int)fd, F_SETFD, FD_CLOEXEC) != 0) {
    fputs("usage: local_timer FD COMMAND [ARGUMENT...], FD open for writing\n", stderr);
    return 2;
  }
  FILE *report = fdopen((int)fd, "w");
  if (!report) {
    perror("local_timer: the report");
    return 2;
  }
  struct timespec start;
  struct timespec stop;
  clock_gettime(CLOCK_MONOTONIC, &start);
  /* posix_spawnp reports a command that cannot be started as its result, which a fork and a
     failed exec could only say through another pipe; it searches PATH as Python's own
     subprocess does, and never runs a file that is no program through the shell. */
  pid_t child;
  int failed = posix_spawnp(&child, argv[2], NULL, NULL, argv + 2, environ);
  if (failed) {
    fprintf(report, "%d 0 0 0 0 0\n", failed);
    return fclose(report) == 0 ? 0 : 2;
  }
  int status;
  struct rusage usage;
  /* No signal handler is installed, so the wait is not interrupted. */
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("local_timer: wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &stop);
  double seconds =
      (double)(stop.tv_sec - start.tv_sec) + (double)(stop.tv_nsec - start.tv_nsec) / 1e9;
  fprintf(report, "0 %d %.9f %ld.%06ld %ld.%06ld %ld\n", status, seconds,
          (long)usage.ru_utime.tv_sec, (long)usage.ru_utime.tv_usec, (long)usage.ru_stime.tv_sec,
          (long)usage.ru_stime.tv_usec, usage.ru_maxrss);
  return fclose(report) == 0 ? 0 : 2;
}
