#include "orrery.cpp"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t body_count = sizeof solar_bodies / sizeof solar_bodies[0];

struct system_copy {
  body bodies[body_count];
  system_copy() {
    memcpy(bodies, solar_bodies, sizeof bodies);
  }
};

TEST(OffsetMomentum, GivesTheSunTheOppositeMomentumOfThePlanets) {
  system_copy system;
  offset_momentum(system.bodies, body_count);
  EXPECT_DOUBLE_EQ(system.bodies[0].vx, -0.00038766340719874267);
  EXPECT_DOUBLE_EQ(system.bodies[0].vy, -0.0032753590371765707);
  EXPECT_DOUBLE_EQ(system.bodies[0].vz, 2.3935734080003002e-05);
  body sun = solar_bodies[0];
  sun.vx = system.bodies[0].vx;
  sun.vy = system.bodies[0].vy;
  sun.vz = system.bodies[0].vz;
  EXPECT_EQ(memcmp(&system.bodies[0], &sun, sizeof sun), 0);
  EXPECT_EQ(memcmp(&system.bodies[1], &solar_bodies[1], sizeof(body) * (body_count - 1)), 0);
}

TEST(BodiesEnergy, OfNoBodiesIsZero) {
  EXPECT_EQ(bodies_energy(solar_bodies, 0), 0.0);
}

TEST(BodiesEnergy, OfOneBodyIsItsKineticEnergy) {
  const body lone[] = {{7.0, -3.0, 1.0, 1.0, 2.0, 2.0, 4.0}};
  EXPECT_EQ(bodies_energy(lone, 1), 18.0);
}

TEST(BodiesEnergy, SubtractsThePotentialOfEachPair) {
  // 4 x 10 / 5 at distance 5 (a 3-4-5 triangle), and a body at rest.
  const body pair[] = {{7.0, -3.0, 1.0, 1.0, 2.0, 2.0, 4.0}, {10.0, 1.0, 1.0, 0.0, 0.0, 0.0, 10.0}};
  EXPECT_EQ(bodies_energy(pair, 2), 10.0);
}

// The physics written plainly: a correctly rounded square root and one division per pair.
void plain_advance(body *bodies, uint32_t n, double dt) {
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      const double dx = bodies[i].x - bodies[j].x;
      const double dy = bodies[i].y - bodies[j].y;
      const double dz = bodies[i].z - bodies[j].z;
      const double d2 = dx * dx + dy * dy + dz * dz;
      const double g = dt / (d2 * std::sqrt(d2));
      bodies[i].vx -= dx * bodies[j].mass * g;
      bodies[i].vy -= dy * bodies[j].mass * g;
      bodies[i].vz -= dz * bodies[j].mass * g;
      bodies[j].vx += dx * bodies[i].mass * g;
      bodies[j].vy += dy * bodies[i].mass * g;
      bodies[j].vz += dz * bodies[i].mass * g;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    bodies[i].x += dt * bodies[i].vx;
    bodies[i].y += dt * bodies[i].vy;
    bodies[i].z += dt * bodies[i].vz;
  }
}

double plain_energy(const body *bodies, uint32_t n) {
  double kinetic = 0.0;
  double potential = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const body &b = bodies[i];
    kinetic += 0.5 * b.mass * (b.vx * b.vx + b.vy * b.vy + b.vz * b.vz);
    for (uint32_t j = i + 1; j < n; ++j) {
      const double dx = b.x - bodies[j].x;
      const double dy = b.y - bodies[j].y;
      const double dz = b.z - bodies[j].z;
      potential += b.mass * bodies[j].mass / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  return kinetic - potential;
}

// The momentum offset, the step and the energy with every operation in the order the program
// promises, one pair at a time. The distance factor starts from the program's own
// single-precision estimate, so that the results are comparable bit for bit.
void reference_offset(body *bodies, uint32_t n) {
  body &sun = bodies[0];
  for (uint32_t i = 0; i < n; ++i) {
    const body &b = bodies[i];
    sun.vx = sun.vx - (b.vx * b.mass) / solar_mass;
    sun.vy = sun.vy - (b.vy * b.mass) / solar_mass;
    sun.vz = sun.vz - (b.vz * b.mass) / solar_mass;
  }
}

double reciprocal_square_root_estimate(double d2) {
  return reciprocal_square_root_estimates(lanes{d2, d2})[0];
}

void reference_advance(body *bodies, uint32_t n, double dt) {
  struct pair {
    uint32_t i, j;
    double dx, dy, dz, g;
  };
  std::vector<pair> pairs;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      const body &a = bodies[i];
      const body &b = bodies[j];
      pairs.push_back({i, j, a.x - b.x, a.y - b.y, a.z - b.z, 0.0});
    }
  }
  for (pair &p : pairs) {
    const double d2 = (p.dy * p.dy + p.dx * p.dx) + p.dz * p.dz;
    const double h = d2 * 0.5;
    const double e0 = reciprocal_square_root_estimate(d2);
    const double e1 = e0 * 1.5 - (e0 * e0) * (e0 * h);
    const double e2 = e1 * 1.5 - (e1 * e1) * (h * e1);
    p.g = e2 * (dt / d2);
  }
  for (const pair &p : pairs) {
    body &a = bodies[p.i];
    body &b = bodies[p.j];
    a.vx = a.vx - (p.dx * b.mass) * p.g;
    b.vx = (p.dx * a.mass) * p.g + b.vx;
    a.vy = a.vy - (p.dy * b.mass) * p.g;
    b.vy = (p.dy * a.mass) * p.g + b.vy;
    a.vz = a.vz - (p.dz * b.mass) * p.g;
    b.vz = (p.dz * a.mass) * p.g + b.vz;
  }
  for (uint32_t i = 0; i < n; ++i) {
    body &b = bodies[i];
    b.x = b.vx * dt + b.x;
    b.y = b.vy * dt + b.y;
    b.z = b.vz * dt + b.z;
  }
}

double reference_energy(const body *bodies, uint32_t n) {
  double e = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const body &a = bodies[i];
    e = e + (((a.vx * a.vx + a.vy * a.vy) + a.vz * a.vz) * a.mass) * 0.5;
    for (uint32_t j = i + 1; j < n; ++j) {
      const body &b = bodies[j];
      const double dx = a.x - b.x;
      const double dy = a.y - b.y;
      const double dz = a.z - b.z;
      e = e - (a.mass * b.mass) / std::sqrt((dx * dx + dy * dy) + dz * dz);
    }
  }
  return e;
}

bool same_bits(double a, double b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

// Every body and every energy, bit for bit, after every step: for 0 to 5 bodies, the pairs
// then number 0, 0, 1, 3, 6 and 10, so both lanes and the odd pair left over are covered.
TEST(BodiesAdvance, MatchesTheReferenceOrderBitForBit) {
  constexpr int steps = 5000;
  for (uint32_t n = 0; n <= body_count; ++n) {
    system_copy ours;
    system_copy reference;
    offset_momentum(ours.bodies, n);
    reference_offset(reference.bodies, n);
    ASSERT_EQ(memcmp(ours.bodies, reference.bodies, sizeof ours.bodies), 0) << n << " bodies";
    for (int step = 0; step <= steps; ++step) {
      const double energy = bodies_energy(ours.bodies, n);
      const double expected = reference_energy(reference.bodies, n);
      ASSERT_TRUE(same_bits(energy, expected))
          << n << " bodies, step " << step << ": " << energy << " against " << expected;
      bodies_advance(ours.bodies, n, 0.01);
      reference_advance(reference.bodies, n, 0.01);
      ASSERT_EQ(memcmp(ours.bodies, reference.bodies, sizeof ours.bodies), 0)
          << n << " bodies, step " << step + 1;
    }
  }
}

// The same on systems drawn at random, from a fixed seed: the momentum offset, the energy and
// a few steps, where the solar system's own values could hide a regrouping.
TEST(BodiesAdvance, MatchesTheReferenceOrderOnRandomSystems) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> position(-30.0, 30.0);
  std::uniform_real_distribution<double> velocity(-3.0, 3.0);
  std::uniform_real_distribution<double> mass(1e-4, 40.0);
  for (int trial = 0; trial < 2000; ++trial) {
    const uint32_t n = 1 + trial % body_count;
    body ours[body_count];
    for (body &b : ours)
      b = {position(random), position(random), position(random), velocity(random),
           velocity(random), velocity(random), mass(random)};
    body reference[body_count];
    memcpy(reference, ours, sizeof ours);
    offset_momentum(ours, n);
    reference_offset(reference, n);
    ASSERT_EQ(memcmp(ours, reference, sizeof ours), 0) << "offset, trial " << trial;
    for (int step = 0; step < 4; ++step) {
      ASSERT_TRUE(same_bits(bodies_energy(ours, n), reference_energy(reference, n)))
          << "energy, trial " << trial << ", step " << step;
      bodies_advance(ours, n, 0.01);
      reference_advance(reference, n, 0.01);
      ASSERT_EQ(memcmp(ours, reference, sizeof ours), 0) << "trial " << trial << ", step " << step;
    }
  }
}

std::string printed(double energy) {
  char text[32];
  snprintf(text, sizeof text, "%.9f", energy);
  return text;
}

// The printed energies of the first n bodies after each number of steps, by bodies_advance
// and by the plain integration.
void expect_same_printed_energies(uint32_t n, std::initializer_list<int> step_counts) {
  system_copy ours;
  system_copy plain;
  offset_momentum(ours.bodies, n);
  offset_momentum(plain.bodies, n);
  int done = 0;
  for (const int steps : step_counts) {
    for (; done < steps; ++done) {
      bodies_advance(ours.bodies, n, 0.01);
      plain_advance(plain.bodies, n, 0.01);
    }
    EXPECT_EQ(printed(bodies_energy(ours.bodies, n)), printed(plain_energy(plain.bodies, n)))
        << n << " bodies, " << steps << " steps";
  }
}

TEST(BodiesAdvance, PrintsTheEnergiesOfThePlainIntegration) {
  expect_same_printed_energies(body_count, {0, 1, 1000, 20000, 100000, 1000000});
}

// 1 and 3 pairs leave one pair over from the two-lane steps; 0 pairs only move the bodies.
TEST(BodiesAdvance, HandlesEveryNumberOfPairs) {
  for (const uint32_t n : {1u, 2u, 3u, 4u}) {
    expect_same_printed_energies(n, {1, 1000, 100000});
  }
}

} // namespace
