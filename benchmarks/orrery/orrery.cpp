#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__VSX__)
#include <altivec.h>
#elif defined(__i386__)
#include <fpu_control.h>
#endif

struct body {
  double x, y, z;
  double vx, vy, vz;
  double mass;
};

constexpr double solar_mass = 39.47841760435743;
constexpr unsigned max_pairs = 1000;

static body solar_bodies[] = {
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 39.47841760435743},
    {4.841431442464721, -1.1603200440274284, -0.10362204447112311, 0.606326392995832,
     2.81198684491626, -0.02521836165988763, 0.03769367487038949},
    {8.34336671824458, 4.124798564124305, -0.4035234171143214, -1.0107743461787924,
     1.8256623712304119, 0.008415761376584154, 0.011286326131968767},
    {12.894369562139131, -15.111151401698631, -0.22330757889265573, 1.0827910064415354,
     0.8687130181696082, -0.010832637401363636, 0.0017237240570597112},
    {15.379697114850917, -25.919314609987964, 0.17925877295037118, 0.979090732243898,
     0.5946989986476762, -0.034755955504078104, 0.0020336868699246304},
};

// Scratch tables of bodies_advance, static so that a step allocates nothing.
static double r[max_pairs][3];
static double mag[max_pairs];

static void offset_momentum(body *bodies, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    bodies[0].vx = bodies[0].vx - bodies[i].vx * bodies[i].mass / solar_mass;
    bodies[0].vy = bodies[0].vy - bodies[i].vy * bodies[i].mass / solar_mass;
    bodies[0].vz = bodies[0].vz - bodies[i].vz * bodies[i].mass / solar_mass;
  }
}

// Two doubles, one per pair, in the two lanes of a vector register where the machine has
// them; each lane's arithmetic is the same as one double's.
using lanes = double __attribute__((vector_size(16)));

// The reciprocal square root of each lane, to single precision, within a relative error of
// 1.5 x 2^-12: where the two Newton-Raphson steps in double precision begin.
#if defined(__SSE2__)
// The processor's own estimate, rsqrtps.
static inline lanes reciprocal_square_root_estimates(lanes d2) {
  return _mm_cvtps_pd(_mm_rsqrt_ps(_mm_cvtpd_ps(d2)));
}
#elif defined(__aarch64__)
// The processor's estimate, frsqrte, is good to about 8 bits; one step of frsqrts, which
// gives (3 - a b) / 2, refines y to y (3 - x y^2) / 2, good to about 16.
static inline lanes reciprocal_square_root_estimates(lanes d2) {
  const float32x2_t x = vcvt_f32_f64(d2);
  const float32x2_t y = vrsqrte_f32(x);
  return vcvt_f64_f32(vmul_f32(y, vrsqrts_f32(vmul_f32(x, y), y)));
}
#elif defined(__VSX__)
// The processor's estimate, xvrsqrtesp (POWER7 on), within 2^-14 of the true value.
static inline lanes reciprocal_square_root_estimates(lanes d2) {
  const __vector float x = {static_cast<float>(d2[0]), static_cast<float>(d2[1]), 1.0f, 1.0f};
  const __vector float y = vec_rsqrte(x);
  return lanes{y[0], y[1]};
}
#else
// Without an estimate instruction: half the exponent, negated, from the float's bits, with a
// constant that also approximates the mantissa's reciprocal square root (about 3.4% off),
// then two Newton-Raphson steps in single precision (about 5 x 10^-6 off). x y is taken
// before its product with y, so that no step leaves the range of normal floats, whatever
// the exponent.
static inline float software_reciprocal_square_root(float x) {
  float y = std::bit_cast<float>(0x5f3759dfu - (std::bit_cast<uint32_t>(x) >> 1));
  y = y * (1.5f - 0.5f * ((x * y) * y));
  y = y * (1.5f - 0.5f * ((x * y) * y));
  return y;
}

static inline lanes reciprocal_square_root_estimates(lanes d2) {
  return lanes{software_reciprocal_square_root(static_cast<float>(d2[0])),
               software_reciprocal_square_root(static_cast<float>(d2[1]))};
}
#endif

// mag[k] and mag[k1] from r[k] and r[k1]: 1/sqrt(d2) starts from the single-precision
// estimate and is refined by two Newton-Raphson steps in double precision.
static inline void pair_magnitudes(uint32_t k, uint32_t k1, lanes dt) {
  const lanes dx = {r[k][0], r[k1][0]};
  const lanes dy = {r[k][1], r[k1][1]};
  const lanes dz = {r[k][2], r[k1][2]};
  const lanes d2 = (dy * dy + dx * dx) + dz * dz;
  const lanes h = d2 * 0.5;
  const lanes e0 = reciprocal_square_root_estimates(d2);
  const lanes e1 = e0 * 1.5 - (e0 * e0) * (e0 * h);
  const lanes e2 = e1 * 1.5 - (e1 * e1) * (h * e1);
  const lanes g = e2 * (dt / d2);
  mag[k] = g[0];
  mag[k1] = g[1];
}

// With the program's five bodies every loop unrolls completely, and the compiler then keeps
// the bodies and the pair tables in registers for most of a step.
static void bodies_advance(body *bodies, uint32_t n, double dt) {
  const uint32_t npairs = n * (n - 1) / 2;
  uint32_t k = 0;
#pragma GCC unroll 16
  for (uint32_t i = 0; i < n; ++i) {
#pragma GCC unroll 16
    for (uint32_t j = i + 1; j < n; ++j) {
      r[k][0] = bodies[i].x - bodies[j].x;
      r[k][1] = bodies[i].y - bodies[j].y;
      r[k][2] = bodies[i].z - bodies[j].z;
      ++k;
    }
  }
  const lanes dt2 = {dt, dt};
#pragma GCC unroll 16
  for (k = 0; k + 1 < npairs; k += 2) {
    pair_magnitudes(k, k + 1, dt2);
  }
  if (k < npairs) {
    pair_magnitudes(k, k, dt2);
  }
  k = 0;
#pragma GCC unroll 16
  for (uint32_t i = 0; i < n; ++i) {
    // Body i's velocity stays in registers over its pairs: the compiler cannot tell that
    // body j is another body, and would otherwise store and reload it for every pair.
    const double mass_i = bodies[i].mass;
    double vx_i = bodies[i].vx;
    double vy_i = bodies[i].vy;
    double vz_i = bodies[i].vz;
#pragma GCC unroll 16
    for (uint32_t j = i + 1; j < n; ++j) {
      body &b = bodies[j];
      const double dx = r[k][0];
      const double dy = r[k][1];
      const double dz = r[k][2];
      const double g = mag[k];
      vx_i = vx_i - dx * b.mass * g;
      b.vx = dx * mass_i * g + b.vx;
      vy_i = vy_i - dy * b.mass * g;
      b.vy = dy * mass_i * g + b.vy;
      vz_i = vz_i - dz * b.mass * g;
      b.vz = dz * mass_i * g + b.vz;
      ++k;
    }
    bodies[i].vx = vx_i;
    bodies[i].vy = vy_i;
    bodies[i].vz = vz_i;
  }
#pragma GCC unroll 16
  for (uint32_t i = 0; i < n; ++i) {
    bodies[i].x = bodies[i].vx * dt + bodies[i].x;
    bodies[i].y = bodies[i].vy * dt + bodies[i].y;
    bodies[i].z = bodies[i].vz * dt + bodies[i].z;
  }
}

static double bodies_energy(const body *bodies, uint32_t n) {
  double e = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const body &a = bodies[i];
    e = e + (a.vx * a.vx + a.vy * a.vy + a.vz * a.vz) * a.mass * 0.5;
    for (uint32_t j = i + 1; j < n; ++j) {
      const body &b = bodies[j];
      const double dx = a.x - b.x;
      const double dy = a.y - b.y;
      const double dz = a.z - b.z;
      e = e - a.mass * b.mass / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  return e;
}

// Every operation rounds to double. The x87 unit of 32-bit x86 without SSE2 keeps 64-bit
// mantissas in its registers unless told to round each result to 53 bits.
static void round_to_double() {
#if defined(__i386__) && !defined(__SSE2_MATH__)
  fpu_control_t control;
  _FPU_GETCW(control);
  control = (control & ~_FPU_EXTENDED) | _FPU_DOUBLE;
  _FPU_SETCW(control);
#endif
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: orrery STEPS\n", stderr);
    return 255;
  }
  round_to_double();
  // strtoll reads the count as strtol does where long has 64 bits, x86-64's, on every target.
  const auto steps = static_cast<int32_t>(strtoll(argv[1], nullptr, 10));
  constexpr uint32_t n = sizeof solar_bodies / sizeof solar_bodies[0];
  offset_momentum(solar_bodies, n);
  printf("%.9f\n", bodies_energy(solar_bodies, n));
  for (int32_t step = 0; step < steps; ++step) {
    bodies_advance(solar_bodies, n, 0.01);
  }
  printf("%.9f\n", bodies_energy(solar_bodies, n));
  return 0;
}
