// finding
int beta() { return 2; }
