/* Checks widemath and hexval as linked into a program. Every entry point must be ours, not the
   C library's function of the same name, and must give, bit for bit, what the double function
   gives on the same arguments, with the same exception flags and errno. Prints each failing
   case and exits with status 1 if there is any. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fenv.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "hexval.h"
#include "hexval_cases.h"

#define COUNT(array) (sizeof(array) / sizeof(array)[0])

static int failures;

/* Arguments for every function: signed zeros, infinities, NaNs with payloads (quiet of both
   signs, signalling), subnormals, the smallest normal, the largest finite values, and values
   that reach the integer limits, overflow, underflow, poles, domain errors, ties and the
   rounding of a double to float. */
static const uint64_t values[] = {
    0x0000000000000000, 0x8000000000000000, 0x7ff0000000000000, 0xfff0000000000000,
    0x7ff8000000000123, 0xfff80000000abcde, 0x7ff0000000000001, 0x0000000000000001,
    0x800fffffffffffff, 0x0010000000000000, 0x7fefffffffffffff, 0xffefffffffffffff,
    0x3ff0000000000000, /* 1 */
    0xbff0000000000000, /* -1 */
    0x3fe0000000000000, /* 0.5 */
    0x4004000000000000, /* 2.5 */
    0xc004000000000000, /* -2.5 */
    0x400c000000000000, /* 3.5 */
    0x401c000000000000, /* 7 */
    0x4000000000000000, /* 2 */
    0x3ff0000000400000, /* 1 + 2^-30: 1 as a float */
    0x3fefffffff800000, /* 1 - 2^-30: 1 as a float */
    0x47effffff0000000, /* the largest float plus half its last place */
    0x3690000000000000, /* 2^-150, half the smallest float */
    0x41e0000000000000, /* 2^31 */
    0xc3e0000000000000, /* -2^63 */
    0x4090000000000000, /* 1024 */
    0xc090cc0000000000, /* -1075 */
};

/* nexttowardf's first argument: the float counterparts of the classes above. */
static const uint32_t floats[] = {
    0x00000000, 0x80000000, 0x7f800000, 0xff800000, 0x7fc01234,
    0x00000001, 0x7f7fffff, 0xff7fffff, 0x3f800000, 0xbfc00000,
};

static const int rounding_modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

struct outcome {
  uint64_t first;
  uint64_t second;
  int flags;
  int error;
};

static uint64_t bits(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return b;
}

static double from_bits(uint64_t b) {
  double d;
  memcpy(&d, &b, sizeof d);
  return d;
}

static uint32_t float_bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

static float float_from_bits(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

static void start(void) {
  feclearexcept(FE_ALL_EXCEPT);
  errno = 0;
}

static struct outcome finish(uint64_t first, uint64_t second) {
  struct outcome o = {first, second, fetestexcept(FE_ALL_EXCEPT), errno};
  return o;
}

static void compare(const char *call, struct outcome ours, struct outcome expected) {
  if (ours.first == expected.first && ours.second == expected.second &&
      ours.flags == expected.flags && ours.error == expected.error) {
    return;
  }
  printf("FAIL %s: %016llx %016llx flags %#x errno %d, expected %016llx %016llx flags %#x "
         "errno %d\n",
         call, (unsigned long long)ours.first, (unsigned long long)ours.second, ours.flags,
         ours.error, (unsigned long long)expected.first, (unsigned long long)expected.second,
         expected.flags, expected.error);
  failures++;
}

static void expect_bits(const char *call, uint64_t actual, uint64_t expected) {
  if (actual != expected) {
    printf("FAIL %s: %016llx, expected %016llx\n", call, (unsigned long long)actual,
           (unsigned long long)expected);
    failures++;
  }
}

/* The C library exports functions of the same names, so the values alone cannot tell whose
   code ran. Ours are linked from our objects into the program itself, theirs live in
   libm.so.6: each entry point must lie in the program's own image. In a position-dependent
   program a library function's address would be a stub inside the program, hence the check
   that the program is position-independent. */
static void check_ours(void) {
  static const struct {
    const char *name;
    void *address;
  } entries[] = {
      {"copysignl", (void *)copysignl},
      {"fmaxl", (void *)fmaxl},
      {"fmodl", (void *)fmodl},
      {"fminl", (void *)fminl},
      {"ilogbl", (void *)ilogbl},
      {"llrintl", (void *)llrintl},
      {"lrintl", (void *)lrintl},
      {"llroundl", (void *)llroundl},
      {"lroundl", (void *)lroundl},
      {"modfl", (void *)modfl},
      {"nexttowardf", (void *)nexttowardf},
      {"powl", (void *)powl},
      {"roundl", (void *)roundl},
      {"sincosl", (void *)sincosl},
      {"tgammal", (void *)tgammal},
      {"expl", (void *)expl},
      {"exp2l", (void *)exp2l},
      {"logl", (void *)logl},
      {"log2l", (void *)log2l},
      {"__libm_hexval", (void *)__libm_hexval},
  };
  Dl_info program;
  if (!dladdr((void *)check_ours, &program) ||
      ((const Elf32_Ehdr *)program.dli_fbase)->e_type != ET_DYN) {
    printf("FAIL the check program is not position-independent\n");
    failures++;
    return;
  }
  for (size_t i = 0; i < COUNT(entries); i++) {
    Dl_info found;
    if (!dladdr(entries[i].address, &found) || found.dli_fbase != program.dli_fbase) {
      printf("FAIL %s is not ours: it lies in %s\n", entries[i].name,
             found.dli_fname ? found.dli_fname : "no loaded object");
      failures++;
    }
  }
}

static const struct {
  const char *name;
  long double (*ours)(long double);
  double (*double_function)(double);
} unary[] = {
    {"roundl", roundl, round}, {"tgammal", tgammal, tgamma}, {"expl", expl, exp},
    {"exp2l", exp2l, exp2},    {"logl", logl, log},          {"log2l", log2l, log2},
};

static const struct {
  const char *name;
  long double (*ours)(long double, long double);
  double (*double_function)(double, double);
} binary[] = {
    {"fmaxl", fmaxl, fmax},
    {"fmodl", fmodl, fmod},
    {"fminl", fminl, fmin},
    {"powl", powl, pow},
};

static const struct {
  const char *name;
  long (*ours)(long double);
  long (*double_function)(double);
} to_long[] = {
    {"lrintl", lrintl, lrint},
    {"lroundl", lroundl, lround},
};

static const struct {
  const char *name;
  long long (*ours)(long double);
  long long (*double_function)(double);
} to_long_long[] = {
    {"llrintl", llrintl, llrint},
    {"llroundl", llroundl, llround},
};

/* The outputs through pointers start from different garbage, so a partial store shows. */
static void check_one_argument(uint64_t xb) {
  double x = from_bits(xb);
  char call[96];
  struct outcome ours, expected;
  for (size_t k = 0; k < COUNT(unary); k++) {
    snprintf(call, sizeof call, "%s(%016llx)", unary[k].name, (unsigned long long)xb);
    start();
    ours = finish(bits(unary[k].ours(x)), 0);
    start();
    expected = finish(bits(unary[k].double_function(x)), 0);
    compare(call, ours, expected);
  }
  for (size_t k = 0; k < COUNT(to_long); k++) {
    snprintf(call, sizeof call, "%s(%016llx)", to_long[k].name, (unsigned long long)xb);
    start();
    ours = finish((uint64_t)to_long[k].ours(x), 0);
    start();
    expected = finish((uint64_t)to_long[k].double_function(x), 0);
    compare(call, ours, expected);
  }
  for (size_t k = 0; k < COUNT(to_long_long); k++) {
    snprintf(call, sizeof call, "%s(%016llx)", to_long_long[k].name, (unsigned long long)xb);
    start();
    ours = finish((uint64_t)to_long_long[k].ours(x), 0);
    start();
    expected = finish((uint64_t)to_long_long[k].double_function(x), 0);
    compare(call, ours, expected);
  }

  snprintf(call, sizeof call, "ilogbl(%016llx)", (unsigned long long)xb);
  start();
  ours = finish((uint64_t)ilogbl(x), 0);
  start();
  expected = finish((uint64_t)ilogb(x), 0);
  compare(call, ours, expected);

  long double our_integral = from_bits(0xaaaaaaaaaaaaaaaa);
  double integral = from_bits(0x5555555555555555);
  snprintf(call, sizeof call, "modfl(%016llx)", (unsigned long long)xb);
  start();
  ours = finish(bits(modfl(x, &our_integral)), 0);
  ours.second = bits(our_integral);
  start();
  expected = finish(bits(modf(x, &integral)), 0);
  expected.second = bits(integral);
  compare(call, ours, expected);

  long double our_sine = from_bits(0xaaaaaaaaaaaaaaaa), our_cosine = our_sine;
  double sine = from_bits(0x5555555555555555), cosine = sine;
  snprintf(call, sizeof call, "sincosl(%016llx)", (unsigned long long)xb);
  start();
  sincosl(x, &our_sine, &our_cosine);
  ours = finish(bits(our_sine), bits(our_cosine));
  start();
  sincos(x, &sine, &cosine);
  expected = finish(bits(sine), bits(cosine));
  compare(call, ours, expected);
}

static void check_two_arguments(uint64_t xb, uint64_t yb) {
  double x = from_bits(xb), y = from_bits(yb);
  char call[96];
  for (size_t k = 0; k < COUNT(binary); k++) {
    snprintf(call, sizeof call, "%s(%016llx, %016llx)", binary[k].name, (unsigned long long)xb,
             (unsigned long long)yb);
    start();
    struct outcome ours = finish(bits(binary[k].ours(x, y)), 0);
    start();
    struct outcome expected = finish(bits(binary[k].double_function(x, y)), 0);
    compare(call, ours, expected);
  }

  /* No floating-point operation: nothing raised, not even by a signalling NaN. */
  const uint64_t sign = 0x8000000000000000;
  snprintf(call, sizeof call, "copysignl(%016llx, %016llx)", (unsigned long long)xb,
           (unsigned long long)yb);
  start();
  struct outcome ours = finish(bits(copysignl(x, y)), 0);
  struct outcome expected = {(xb & ~sign) | (yb & sign), 0, 0, 0};
  compare(call, ours, expected);
}

/* Out of line, so that the rounding of y happens inside the measured call. */
static __attribute__((noinline)) float nextafterf_of_rounded(float x, double y) {
  return nextafterf(x, (float)y);
}

static void check_nexttowardf(int mode, uint32_t xb, uint64_t yb) {
  float x = float_from_bits(xb);
  double y = from_bits(yb);
  char call[96];
  snprintf(call, sizeof call, "nexttowardf(%08x, %016llx) in rounding mode %#x", (unsigned)xb,
           (unsigned long long)yb, (unsigned)mode);
  fesetround(mode);
  start();
  struct outcome ours = finish(float_bits(nexttowardf(x, y)), 0);
  start();
  struct outcome expected = finish(float_bits(nextafterf_of_rounded(x, y)), 0);
  fesetround(FE_TONEAREST);
  compare(call, ours, expected);
}

static void check_edge_cases(void) {
  expect_bits("copysignl(3.0, -0.0)", bits(copysignl(3.0L, -0.0L)), bits(-3.0));
  expect_bits("copysignl(-2.0, 1.0)", bits(copysignl(-2.0L, 1.0L)), bits(2.0));
  expect_bits("copysignl(NaN 0x123, -1.0)", bits(copysignl(from_bits(0x7ff8000000000123), -1.0L)),
              0xfff8000000000123);

  long double integral = 0;
  expect_bits("modfl(-2.5) fraction", bits(modfl(-2.5L, &integral)), bits(-0.5));
  expect_bits("modfl(-2.5) integral part", bits(integral), bits(-2.0));
  expect_bits("modfl(7.0) fraction", bits(modfl(7.0L, &integral)), bits(0.0));
  expect_bits("modfl(7.0) integral part", bits(integral), bits(7.0));

  /* 1 + 2^-30 is 1 as a float when rounded to nearest, but the next float up when rounded
     upward: the direction is decided against y as a float, in the current mode. */
  const long double just_above_1 = from_bits(0x3ff0000000400000);
  expect_bits("nexttowardf(1.0f, 1 + 2^-30)", float_bits(nexttowardf(1.0f, just_above_1)),
              0x3f800000);
  expect_bits("nexttowardf(1.0f, 2.0)", float_bits(nexttowardf(1.0f, 2.0L)), 0x3f800001);
  fesetround(FE_UPWARD);
  float upward = nexttowardf(1.0f, just_above_1);
  fesetround(FE_TONEAREST);
  expect_bits("nexttowardf(1.0f, 1 + 2^-30) rounding upward", float_bits(upward), 0x3f800001);
}

static void check_hexval(void) {
  for (size_t i = 0; i < COUNT(hexval_cases); i++) {
    int value = __libm_hexval((char)hexval_cases[i].ch);
    if (value != hexval_cases[i].value) {
      printf("FAIL __libm_hexval(%d): %d, expected %d\n", hexval_cases[i].ch, value,
             hexval_cases[i].value);
      failures++;
    }
  }
  for (int ch = 0; ch < 256; ch++) {
    int value = __libm_hexval((char)ch);
    if (value != hexval_expected((unsigned char)ch)) {
      printf("FAIL __libm_hexval(%d): %d, expected %d\n", ch, value,
             hexval_expected((unsigned char)ch));
      failures++;
    }
  }
}

int main(void) {
  check_ours();
  for (size_t i = 0; i < COUNT(values); i++) {
    check_one_argument(values[i]);
    for (size_t j = 0; j < COUNT(values); j++) {
      check_two_arguments(values[i], values[j]);
    }
  }
  for (size_t m = 0; m < COUNT(rounding_modes); m++) {
    for (size_t i = 0; i < COUNT(floats); i++) {
      for (size_t j = 0; j < COUNT(values); j++) {
        check_nexttowardf(rounding_modes[m], floats[i], values[j]);
      }
    }
  }
  check_edge_cases();
  check_hexval();
  if (failures != 0) {
    printf("%d failing cases\n", failures);
    return 1;
  }
  printf("all cases pass\n");
  return 0;
}
