// Reports from an uninstrumented system library that are not ours to fix: pango sets
// fontconfig up on a thread of its own, which the thread sanitizer cannot see synchronise.
// (Its leaks are left out for every ASan test in cmake/asan_defaults.cpp.)
extern "C" __attribute__((used)) const char* __tsan_default_suppressions() {
  return "called_from_lib:libfontconfig.so\nrace:libfontconfig.so\n";
}
