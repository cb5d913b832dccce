#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

// The program measures calls: each function recurses exactly as defined. noinline keeps
// the compiler from inlining a function into itself, and the build turns off sibling-call
// optimisation, which would make the tail calls jumps; both would remove calls.
__attribute__((noinline)) static int ack(int m, int n) {
  if (m == 0) {
    return n + 1;
  }
  if (n == 0) {
    return ack(m - 1, 1);
  }
  return ack(m - 1, ack(m, n - 1));
}

__attribute__((noinline)) static int fib(int n) {
  if (n < 2) {
    return 1;
  }
  return fib(n - 2) + fib(n - 1);
}

__attribute__((noinline)) static double fibFP(double x) {
  if (x < 2.0) {
    return 1.0;
  }
  return fibFP(x - 2.0) + fibFP(x - 1.0);
}

__attribute__((noinline)) static int tak(int x, int y, int z) {
  if (y < x) {
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y));
  }
  return z;
}

__attribute__((noinline)) static double takFP(double x, double y, double z) {
  if (y < x) {
    return takFP(takFP(x - 1.0, y, z), takFP(y - 1.0, z, x), takFP(z - 1.0, x, y));
  }
  return z;
}

// ack(3, N) = 2^(N+3) - 3 must fit in an int.
constexpr int largest_n = 28;
// Bytes of stack per level of ack: a return address and a few saved registers, with room
// to spare for instrumented builds.
constexpr uint64_t frame_bound = 16 * sizeof(void *);
// Stack for everything but the depth of ack: printf, fib, tak and their kin.
constexpr uint64_t stack_margin = 1 << 20;

static void print_results(int N) {
  const int n = N - 1;
  printf("Ack(3,%d): %d\n", N, ack(3, n + 1));
  const double x = n + 28.0;
  printf("Fib(%.1f): %.1f\n", x, fibFP(x));
  printf("Tak(%d,%d,%d): %d\n", 3 * n, 2 * n, n, tak(3 * n, 2 * n, n));
  printf("Fib(3): %d\n", fib(3));
  printf("Tak(3.0,2.0,1.0): %.1f\n", takFP(3.0, 2.0, 1.0));
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: spiral N\n", stderr);
    return 255;
  }
  const int N = atoi(argv[1]);
  if (N < 0) {
    fprintf(stderr, "spiral: N is %d; Ack(3,N) needs N >= 0\n", N);
    return 255;
  }
  if (N > largest_n) {
    fprintf(stderr, "spiral: N is %d; Ack(3,N) fits in an int only up to N = %d\n", N, largest_n);
    return 255;
  }
  // ack(3, N) recurses 2^(N+3) - 1 calls deep, far deeper than the process stack allows for
  // larger N, so the results are computed on a stack sized for that depth. The mapping is
  // committed only as the recursion touches it; its lowest page stays inaccessible as a guard.
  const uint64_t page = sysconf(_SC_PAGESIZE);
  const uint64_t depth = (uint64_t{1} << (N + 3)) - 1;
  const uint64_t wanted = (depth * frame_bound + stack_margin + page - 1) / page * page + page;
  void *stack = MAP_FAILED;
  if (wanted <= SIZE_MAX) {
    stack = mmap(nullptr, wanted, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  }
  if (stack == MAP_FAILED) {
    fprintf(stderr, "spiral: cannot reserve %llu MiB of stack for Ack(3,%d)\n",
            static_cast<unsigned long long>(wanted >> 20), N);
    return 255;
  }
  mprotect(stack, page, PROT_NONE);
  ucontext_t caller;
  ucontext_t recursion;
  getcontext(&recursion);
  recursion.uc_stack.ss_sp = stack;
  recursion.uc_stack.ss_size = wanted;
  recursion.uc_link = &caller;
  makecontext(&recursion, reinterpret_cast<void (*)()>(print_results), 1, N);
  swapcontext(&caller, &recursion);
  return 0;
}
