// trellan32_standin: the benchmark's stand-in for a second copy of the interface manager that
// ends at once. It is linked with everything Trellan32 is linked with, so that starting it costs
// what starting the manager's program costs before its first line runs, and it ends there.
int main() { return 0; }
