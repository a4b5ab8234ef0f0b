// Under the address sanitizer: fontconfig keeps its pattern caches for the process's life.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
