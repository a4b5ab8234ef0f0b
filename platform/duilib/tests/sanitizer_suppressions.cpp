// Reports from uninstrumented system libraries that are not ours to fix: fontconfig keeps
// its pattern caches for the process's life, and pango sets fontconfig up on a thread of
// its own, which the thread sanitizer cannot see synchronise.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

extern "C" __attribute__((used)) const char* __tsan_default_suppressions() {
  return "called_from_lib:libfontconfig.so\nrace:libfontconfig.so\n";
}
