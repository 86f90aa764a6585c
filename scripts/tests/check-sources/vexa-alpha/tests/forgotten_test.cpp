// finding: a test nobody listed
