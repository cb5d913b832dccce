/* The 503-thread ring on static 16 KiB stacks, each gate a mutex, a condition variable and an
   open flag. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#define THREADS 503
#define STACK_SIZE 16384

/* The flag remembers an opening that comes before the waiter does; a signal alone would be lost.
   It is read and written only under the mutex. */
struct gate {
  pthread_mutex_t mutex;
  pthread_cond_t opened;
  int open;
};

static int data[THREADS];
static struct gate gates[THREADS];
static char stacks[THREADS][STACK_SIZE] __attribute__((aligned(64)));

/* Waits in a loop because a condition wait may wake without cause, then closes the gate again so
   that one opening lets one pass through. */
static void gate_pass(struct gate *g) {
  pthread_mutex_lock(&g->mutex);
  while (!g->open)
    pthread_cond_wait(&g->opened, &g->mutex);
  g->open = 0;
  pthread_mutex_unlock(&g->mutex);
}

static void gate_open(struct gate *g) {
  pthread_mutex_lock(&g->mutex);
  g->open = 1;
  pthread_cond_signal(&g->opened);
  pthread_mutex_unlock(&g->mutex);
}

/* Each hop lowers the token by one. Starting from 1000, it reaches zero at index 1000 % 503 = 497,
   which prints 498; exit then ends the other threads, still blocked at their gates. */
static void *pass_token(void *argument) {
  int i = (int)(long)argument;
  int next = (i + 1) % THREADS;
  for (;;) {
    gate_pass(&gates[i]);
    int t = data[i];
    if (t == 0)
      break;
    data[next] = t - 1;
    gate_open(&gates[next]);
  }
  printf("%i\n", i + 1);
  exit(0);
}

int main(int argc, char **argv) {
  if (argc != 2)
    return 255;
  data[0] = (int)strtol(argv[1], NULL, 10);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t last;
  for (int i = 0; i < THREADS; i++) {
    pthread_mutex_init(&gates[i].mutex, NULL);
    pthread_cond_init(&gates[i].opened, NULL);
    pthread_attr_setstack(&attributes, stacks[i], STACK_SIZE);
    pthread_create(&last, &attributes, pass_token, (void *)(long)i);
  }
  /* Opened after the loop, so the token never meets a gate that is not yet initialised. */
  gate_open(&gates[0]);
  return pthread_join(last, NULL);
}
