/* local_starter FD: how the driver starts the programs it runs on this machine. Serves the
   driver for as long as it runs, on the socket FD (a SOCK_SEQPACKET socket), one request at a
   time: the request, the words "DIRECTORY\0COUNT\0ENVIRONMENT...\0ARGUMENT...\0" (COUNT
   entries NAME=VALUE of the environment, then the command and its arguments) with the write
   ends of the program's standard output and error passed beside it, starts the program as a
   child of the driver (CLONE_PARENT) in a process group of its own, and answers
   "PID SECONDS NANOSECONDS ERROR": its process id, the CLOCK_MONOTONIC time just before it was
   made and the error that kept it from starting (0 when it started; it has then exited with
   status 127). Exits at the end of FD, when the driver has gone.

   The driver, a Python process of tens of MiB, cannot start a program itself and know its peak
   memory: the kernel counts in a process's peak the memory it had before its exec, which for a
   child of the driver is the driver's. A program made from this small process has its memory
   until its exec instead; being the driver's own child, the driver waits for it and takes its
   usage with wait4, with nothing between the program's end and the driver. This process is
   started once, so that a run costs no more processes than the program's own. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_WORDS (1 << 14)

static char request[1 << 20];
static char *words[MAX_WORDS];
static char *environment[MAX_WORDS];
static char *arguments[MAX_WORDS];
static const char *directory;
static int streams[2];
/* Written by the child, which shares this memory until its exec (CLONE_VM, CLONE_VFORK). */
static volatile int failure;
static char stack[64 * 1024];

/* execve of the command, found on the PATH of its environment as Python's subprocess finds it
   when its name has no '/'; a file that is no program is an error, never run by the shell as
   execvp would. */
static void exec_command(char **argv, char **envp) {
  const char *name = argv[0];
  if (strchr(name, '/')) {
    execve(name, argv, envp);
    return;
  }
  const char *path = "/bin:/usr/bin";
  for (char **entry = envp; *entry; entry++) {
    if (strncmp(*entry, "PATH=", 5) == 0) {
      path = *entry + 5;
    }
  }
  int error = ENOENT;
  char full[4096];
  for (const char *dir = path;;) {
    const char *end = strchrnul(dir, ':');
    /* An empty entry is the current directory. */
    int length = end == dir ? snprintf(full, sizeof full, "./%s", name)
                            : snprintf(full, sizeof full, "%.*s/%s", (int)(end - dir), dir, name);
    if (length > 0 && (size_t)length < sizeof full) {
      execve(full, argv, envp);
      if (errno != ENOENT && errno != ENOTDIR && error == ENOENT) {
        error = errno;
      }
    }
    if (*end == '\0') {
      break;
    }
    dir = end + 1;
  }
  errno = error;
}

static int start_command(void *unused) {
  (void)unused;
  if (setpgid(0, 0) == 0 && dup2(streams[0], 1) == 1 && dup2(streams[1], 2) == 2 &&
      chdir(directory) == 0) {
    exec_command(arguments, environment);
  }
  failure = errno;
  _exit(127);
}

/* Reads one request into directory, environment, arguments and streams: 0 at the end of the
   socket, -1 for a request that makes no sense. */
static int next_request(int socket) {
  char control[CMSG_SPACE(sizeof streams)];
  struct iovec part = {request, sizeof request - 1};
  struct msghdr message = {0};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t size = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  if (size <= 0) {
    return 0;
  }
  struct cmsghdr *passed = CMSG_FIRSTHDR(&message);
  if (!passed || passed->cmsg_type != SCM_RIGHTS || passed->cmsg_len != CMSG_LEN(sizeof streams)) {
    return -1;
  }
  memcpy(streams, CMSG_DATA(passed), sizeof streams);
  request[size] = '\0';
  int count = 0;
  for (char *word = request; word < request + size && count < MAX_WORDS - 1;
       word += strlen(word) + 1) {
    words[count++] = word;
  }
  int entries = count >= 2 ? atoi(words[1]) : -1;
  if (entries < 0 || 2 + entries >= count) {
    close(streams[0]);
    close(streams[1]);
    return -1;
  }
  directory = words[0];
  memcpy(environment, words + 2, (size_t)entries * sizeof *environment);
  environment[entries] = NULL;
  memcpy(arguments, words + 2 + entries, (size_t)(count - 2 - entries) * sizeof *arguments);
  arguments[count - 2 - entries] = NULL;
  return 1;
}

int main(int argc, char **argv) {
  char *end;
  long socket = argc == 2 ? strtol(argv[1], &end, 10) : -1;
  if (argc != 2 || *end != '\0' || socket < 0 || fcntl((int)socket, F_SETFD, FD_CLOEXEC) != 0) {
    fputs("usage: local_starter FD, FD a socket of the driver's\n", stderr);
    return 2;
  }
  for (;;) {
    int found = next_request((int)socket);
    if (found <= 0) {
      return found == 0 ? 0 : 2;
    }
    failure = 0;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int child = clone(start_command, stack + sizeof stack,
                      CLONE_VM | CLONE_VFORK | CLONE_PARENT | SIGCHLD, NULL);
    int error = child < 0 ? errno : failure;
    close(streams[0]);
    close(streams[1]);
    char answer[96];
    int length = snprintf(answer, sizeof answer, "%d %lld %ld %d", child, (long long)start.tv_sec,
                          start.tv_nsec, error);
    if (write((int)socket, answer, (size_t)length) != length) {
      return 2;
    }
  }
}
