// finding: a benchmark nobody listed
