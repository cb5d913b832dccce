"""The suite's driver: set-up, builds, runs, tests and speed comparisons behind ./suite."""
