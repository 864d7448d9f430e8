// Stub: replaced by the device simulator.
int main() { return 0; }
