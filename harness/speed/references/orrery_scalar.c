/* The same five bodies integrated plainly: a correctly rounded square root and one division
   per pair. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

struct body {
  double x, y, z, vx, vy, vz, mass;
};

/* Equals the mass of bodies[0], which is what lets offset_momentum divide a momentum by it to get
   a velocity for that body. */
#define SOLAR_MASS 39.47841760435743
#define BODY_COUNT 5

static struct body bodies[BODY_COUNT] = {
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

/* Gives body 0 the velocity that cancels the momentum of the others, so the total is zero. Body 0
   starts at rest, so its own term in the sum is zero. */
static void offset_momentum(void) {
  for (int i = 0; i < BODY_COUNT; i++) {
    bodies[0].vx -= bodies[i].vx * bodies[i].mass / SOLAR_MASS;
    bodies[0].vy -= bodies[i].vy * bodies[i].mass / SOLAR_MASS;
    bodies[0].vz -= bodies[i].vz * bodies[i].mass / SOLAR_MASS;
  }
}

static void advance(double dt) {
  for (int i = 0; i < BODY_COUNT; i++) {
    struct body *a = &bodies[i];
    /* Starting at i + 1 visits each pair once, 10 pairs for 5 bodies; both bodies are updated
       together with opposite signs, which keeps the total momentum. */
    for (int j = i + 1; j < BODY_COUNT; j++) {
      struct body *b = &bodies[j];
      double dx = a->x - b->x;
      double dy = a->y - b->y;
      double dz = a->z - b->z;
      double d2 = dx * dx + dy * dy + dz * dz;
      /* This is dt over the distance cubed; the factor dx below brings it back to an inverse
         square. With dt 0.01, dx 2 and dy, dz 0: d2 is 4, mag is 0.01 / 8 = 0.00125, and dx * mag
         is 0.0025 = 0.01 / 4. */
      double mag = dt / (d2 * sqrt(d2));
      a->vx -= dx * b->mass * mag;
      a->vy -= dy * b->mass * mag;
      a->vz -= dz * b->mass * mag;
      b->vx += dx * a->mass * mag;
      b->vy += dy * a->mass * mag;
      b->vz += dz * a->mass * mag;
    }
  }
  /* Positions move only after every pair is done, so all pairs of a step see the same positions. */
  for (int i = 0; i < BODY_COUNT; i++) {
    bodies[i].x += dt * bodies[i].vx;
    bodies[i].y += dt * bodies[i].vy;
    bodies[i].z += dt * bodies[i].vz;
  }
}

/* Kinetic energy of each body minus the potential energy of each pair, counted once. */
static double energy(void) {
  double e = 0.0;
  for (int i = 0; i < BODY_COUNT; i++) {
    struct body *a = &bodies[i];
    e += 0.5 * a->mass * (a->vx * a->vx + a->vy * a->vy + a->vz * a->vz);
    for (int j = i + 1; j < BODY_COUNT; j++) {
      struct body *b = &bodies[j];
      double dx = a->x - b->x;
      double dy = a->y - b->y;
      double dz = a->z - b->z;
      e -= a->mass * b->mass / sqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  return e;
}

int main(int argc, char **argv) {
  int steps = argc > 1 ? atoi(argv[1]) : 1000;
  offset_momentum();
  printf("%.9f\n", energy());
  for (int i = 0; i < steps; i++)
    advance(0.01);
  printf("%.9f\n", energy());
  return 0;
}
