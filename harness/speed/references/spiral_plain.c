/* The recursion benchmark's functions and output, as plain C. */
#include <stdio.h>
#include <stdlib.h>

/* The inner call supplies n for the outer one: ack(1, 1) is ack(0, ack(1, 0)) = ack(0, 2) = 3. */
__attribute__((noinline)) static int ack(int m, int n) {
  if (m == 0)
    return n + 1;
  if (n == 0)
    return ack(m - 1, 1);
  return ack(m - 1, ack(m, n - 1));
}

/* Both base cases give 1, so fib(3) is fib(1) + fib(2) = 1 + 2 = 3. */
__attribute__((noinline)) static int fib(int n) {
  if (n < 2)
    return 1;
  return fib(n - 2) + fib(n - 1);
}

__attribute__((noinline)) static double fibFP(double x) {
  if (x < 2.0)
    return 1.0;
  return fibFP(x - 2.0) + fibFP(x - 1.0);
}

/* Stops with z once y >= x. For (3, 2, 1) the inner calls give 1, 3 and 2, and tak(1, 3, 2)
   returns 2. */
__attribute__((noinline)) static int tak(int x, int y, int z) {
  if (y < x)
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y));
  return z;
}

__attribute__((noinline)) static double takFP(double x, double y, double z) {
  if (y < x)
    return takFP(takFP(x - 1.0, y, z), takFP(y - 1.0, z, x), takFP(z - 1.0, x, y));
  return z;
}

int main(int argc, char **argv) {
  if (argc < 2)
    return 255;
  /* One less than the argument: 10 gives Ack(3,10), Fib(37.0) and Tak(27,18,9). */
  int n = atoi(argv[1]) - 1;
  printf("Ack(3,%d): %d\n", n + 1, ack(3, n + 1));
  printf("Fib(%.1f): %.1f\n", n + 28.0, fibFP(n + 28.0));
  printf("Tak(%d,%d,%d): %d\n", 3 * n, 2 * n, n, tak(3 * n, 2 * n, n));
  printf("Fib(3): %d\n", fib(3));
  printf("Tak(3.0,2.0,1.0): %.1f\n", takFP(3.0, 2.0, 1.0));
  return 0;
}
