/* Two threads pass a token back and forth through two semaphores: N hand-offs in all. */
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>

static sem_t gate[2];
/* Needs no lock: a player touches it only between its wait and its post, and main only before the
   threads start and after both joins. */
static long remaining;

static void *player(void *argument) {
  int me = (int)(long)argument;
  for (;;) {
    sem_wait(&gate[me]);
    if (remaining == 0) {
      /* Wakes the other player so that it too sees zero and returns; otherwise main's join would
         block. */
      sem_post(&gate[1 - me]);
      return NULL;
    }
    remaining--;
    sem_post(&gate[1 - me]);
  }
}

int main(int argc, char **argv) {
  if (argc != 2)
    return 255;
  remaining = strtol(argv[1], NULL, 10);
  pthread_t threads[2];
  for (int i = 0; i < 2; i++) {
    sem_init(&gate[i], 0, 0);
    pthread_create(&threads[i], NULL, player, (void *)(long)i);
  }
  sem_post(&gate[0]);
  for (int i = 0; i < 2; i++)
    pthread_join(threads[i], NULL);
  printf("%ld\n", remaining);
  return 0;
}
