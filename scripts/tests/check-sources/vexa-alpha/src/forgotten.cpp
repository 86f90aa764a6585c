// finding: a module nobody listed
