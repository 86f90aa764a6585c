// finding
int helper() { return 1; }
