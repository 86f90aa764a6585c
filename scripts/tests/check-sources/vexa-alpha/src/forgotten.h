// finding: a header nobody listed
