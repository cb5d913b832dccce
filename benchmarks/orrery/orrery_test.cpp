#include "orrery.cpp"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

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
  expect_same_printed_energies(body_count, {0, 1, 1000, 100000, 1000000});
}

// 1 and 3 pairs leave one pair over from the two-lane steps; 0 pairs only move the bodies.
TEST(BodiesAdvance, HandlesEveryNumberOfPairs) {
  for (const uint32_t n : {1u, 2u, 3u, 4u}) {
    expect_same_printed_energies(n, {1, 1000, 100000});
  }
}

} // namespace
