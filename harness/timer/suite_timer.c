/* suite_timer COMMAND [ARGUMENT...]: runs the command once, with this process's standard
   streams, and then writes "suite_timer: SECONDS STATUS USER SYSTEM PEAK" as the last line of
   standard error: the wall time from start to exit, the command's exit status (128 plus the
   signal that ended it; 127 when it could not be started), the processor time the command
   and the children it waited for spent in user mode and in the kernel, in seconds, and the
   peak resident memory of the largest of them, in KiB. Exits with that status.

   Nothing the command started outlives it: this process is their subreaper, so what the
   command left running, in its group or in a session of its own, comes to it, and is killed
   and reaped before the line is written. */

#define _DEFAULT_SOURCE
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Linux's, declared here: <sys/prctl.h> includes the kernel's headers, which a cross build
   for a 32-bit target may lack. */
int prctl(int option, ...);
#define PR_SET_CHILD_SUBREAPER 36

static double seconds_since(const struct timespec *start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static double seconds_of(const struct timeval *t) {
  return (double)t->tv_sec + (double)t->tv_usec / 1e6;
}

/* The parent of process pid, from /proc/PID/stat; -1 when it cannot be read. */
static long parent_of(long pid) {
  char path[64];
  char text[512];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE *f = fopen(path, "r");
  if (!f) {
    return -1;
  }
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = '\0';
  /* The name in brackets may hold anything: the fields follow the last ')'. */
  const char *end = strrchr(text, ')');
  char state;
  long parent;
  if (!end || sscanf(end + 1, " %c %ld", &state, &parent) != 2) {
    return -1;
  }
  return parent;
}

/* Kills every child of this process and reaps it: the number killed. */
static int end_children(void) {
  DIR *proc = opendir("/proc");
  if (!proc) {
    return 0;
  }
  long self = (long)getpid();
  pid_t found[256];
  int count = 0;
  struct dirent *entry;
  while (count < 256 && (entry = readdir(proc)) != NULL) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
      continue;
    }
    long pid = atol(entry->d_name);
    if (parent_of(pid) == self) {
      found[count] = (pid_t)pid;
      kill(found[count], SIGKILL);
      count++;
    }
  }
  closedir(proc);
  for (int i = 0; i < count; i++) {
    waitpid(found[i], NULL, 0);
  }
  return count;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: suite_timer COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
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
  /* What the command left, and what comes here as each of those ends. */
  while (end_children() > 0) {
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(stderr, "suite_timer: %.9f %d %.6f %.6f %ld\n", seconds, code,
          seconds_of(&usage.ru_utime), seconds_of(&usage.ru_stime), usage.ru_maxrss);
  return code;
}
