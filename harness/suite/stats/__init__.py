"""Whether two sets of samples differ, and what a history of runs says: the verdicts (judge, the
one verdict every command gives) and the model of a comparison of two sets of rows, the step
flags raised run by run, the change points over a whole history, and the bench's sign test.
Each statistical module opens with its model and its limits."""
