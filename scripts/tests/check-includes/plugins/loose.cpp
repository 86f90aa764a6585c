// finding
int main() { return 0; }
