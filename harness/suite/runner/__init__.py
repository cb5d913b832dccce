"""Running the programs: the build trees, their configurations and targets, the workloads, and
how each program is launched (here, under an emulator or a run-under command, on a remote host,
or in alternation with a baseline's build), timed, verified and stopped at its time limit."""
