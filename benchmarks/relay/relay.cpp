#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <semaphore.h>

constexpr int ring_size = 503;
// 16 KiB each, or the least stack the C library takes where that is more: glibc on 64-bit ARM,
// 64-bit POWER and MIPS (32-bit too) refuses stacks under 128 KiB, since pages may be 64 KiB
// there, and a thread given a refused stack would run on one the library allocates instead.
#if defined(__aarch64__) || defined(__powerpc64__) || defined(__mips__)
constexpr size_t stack_size = 131072;
#else
constexpr size_t stack_size = 16384;
#endif

// data[i] is the count handed to thread i, written by its predecessor before it opens gate i.
static int32_t data[ring_size];
// mutex[i] is gate i. A gate is opened by another thread than the one that closed it, so it
// is a binary semaphore; a mutex must be unlocked by the thread that locked it.
static sem_t mutex[ring_size];
alignas(64) static char stacks[ring_size][stack_size];

// The count as strtol reads it, saturated to the 32-bit range where long is wider.
static int32_t read_count(const char *text) {
  const long count = strtol(text, nullptr, 10);
  if (count > INT32_MAX) {
    return INT32_MAX;
  }
  if (count < INT32_MIN) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(count);
}

static void *pass_token(void *argument) {
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(argument));
  const int next = (i + 1) % ring_size;
  for (;;) {
    sem_wait(&mutex[i]);
    const int32_t t = data[i];
    if (t == 0) {
      break;
    }
    data[next] = t - 1;
    sem_post(&mutex[next]);
  }
  printf("%i\n", i + 1);
  exit(0);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    return 255;
  }
  const int32_t count = read_count(argv[1]);
  // Counts only go down to 0: a negative one would have to go round the whole 32-bit range,
  // some four thousand million hand-offs.
  if (count < 0) {
    fprintf(stderr, "relay: the count %s is negative\n", argv[1]);
    return 255;
  }
  data[0] = count;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t last;
  for (int i = 0; i < ring_size; ++i) {
    sem_init(&mutex[i], 0, 0);
    pthread_attr_setstack(&attributes, stacks[i], stack_size);
    pthread_create(&last, &attributes, pass_token, reinterpret_cast<void *>(intptr_t{i}));
  }
  sem_post(&mutex[0]);
  return pthread_join(last, nullptr);
}
