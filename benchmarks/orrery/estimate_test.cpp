// orrery's reciprocal-square-root estimate as this target computes it, against the bound the
// two Newton-Raphson steps after it need: a relative error of at most 1.5 x 2^-12, for every
// normal float. The error of each estimate depends on the mantissa and on the exponent's
// parity alone, apart from where an intermediate value could leave the range of floats: so
// every mantissa is tried with one even and one odd exponent, and 4096 mantissas spread over
// the range, its ends included, with every exponent. orrery's squared distances stay far
// inside the normal range; below it, the x86 instruction reads its input as zero.
#define main orrery_main
#include "orrery.cpp"
#undef main

#include <cfloat>
#include <initializer_list>

namespace {

constexpr double bound = 1.5 / 4096;

struct worst_case {
  double error = 0.0;
  float x = 0.0f;
  long failures = 0;
};

void check(float x, double estimate, worst_case &worst) {
  const double exact = 1.0 / std::sqrt(static_cast<double>(x));
  const double error = std::fabs(estimate - exact) / exact;
  // A NaN fails too.
  if (!(error <= bound)) {
    if (worst.failures++ < 10)
      printf("FAIL x = %a: estimate %a, exact %a, relative error %.3g\n", x, estimate, exact,
             error);
  }
  if (!(error <= worst.error)) {
    worst.error = error;
    worst.x = x;
  }
}

// Both lanes at once, each with its own value, as orrery uses them.
void check_pair(float a, float b, worst_case &worst) {
  const lanes estimates = reciprocal_square_root_estimates(lanes{a, b});
  check(a, estimates[0], worst);
  check(b, estimates[1], worst);
}

float with_exponent(uint32_t exponent, uint32_t mantissa) {
  return std::bit_cast<float>(exponent << 23 | mantissa);
}

} // namespace

int main() {
  round_to_double(); // as orrery computes
  constexpr uint32_t mantissas = 1u << 23;
  worst_case worst;
  for (uint32_t exponent : {127u, 128u}) {
    for (uint32_t m = 0; m < mantissas; m += 2)
      check_pair(with_exponent(exponent, m), with_exponent(exponent, m + 1), worst);
  }
  constexpr uint32_t spread = mantissas / 4096;
  for (uint32_t exponent = 1; exponent <= 254; ++exponent) {
    for (uint32_t m = 0; m < mantissas; m += 2 * spread)
      check_pair(with_exponent(exponent, m), with_exponent(exponent, m + spread), worst);
    check_pair(with_exponent(exponent, mantissas - 1), with_exponent(exponent, 1), worst);
  }
  check_pair(FLT_MIN, FLT_MAX, worst);
  printf("largest relative error %.3g at x = %a; bound %.3g\n", worst.error,
         static_cast<double>(worst.x), bound);
  if (worst.failures > 0) {
    printf("%ld values beyond the bound\n", worst.failures);
    return 1;
  }
  return 0;
}
