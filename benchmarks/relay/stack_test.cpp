// relay's ring threads run on its static stacks: a thread given the first or the last block,
// as relay sets it, finds its own frame inside that block. A stack the C library refuses
// would leave the thread on one the library allocates.
#define main relay_main
#include "relay.cpp"
#undef main

#include <initializer_list>

static uintptr_t frame;

static void *note_frame(void *) {
  volatile char local = 0;
  frame = reinterpret_cast<uintptr_t>(&local);
  return nullptr;
}

int main() {
  int failures = 0;
  for (int i : {0, ring_size - 1}) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    const int set = pthread_attr_setstack(&attributes, stacks[i], stack_size);
    pthread_t thread;
    frame = 0;
    if (pthread_create(&thread, &attributes, note_frame, nullptr) == 0)
      pthread_join(thread, nullptr);
    const uintptr_t low = reinterpret_cast<uintptr_t>(stacks[i]);
    if (set != 0 || frame < low || frame >= low + stack_size) {
      printf("FAIL thread %d: pthread_attr_setstack gave %d, frame at %#lx, its block %#lx to "
             "%#lx\n",
             i, set, static_cast<unsigned long>(frame), static_cast<unsigned long>(low),
             static_cast<unsigned long>(low + stack_size));
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
