// Fontconfig keeps its font cache for the life of the process; LeakSanitizer would report it at
// the exit of every widget test.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}
