// WFL_VER32: the program that carries the suite's release version for release and installation
// tools to read (its version stamp, cmake/TkvVersion.cmake). Run, it reads no argument, shows
// and writes nothing, and ends at once.
int main() { return 0; }
