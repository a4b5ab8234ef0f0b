// Defaults of the AddressSanitizer runtime for the test programs of the ASan build; the
// ASAN_OPTIONS environment variable still overrides each of them.
//
// use_sigaltstack=0: OpenCV's OpenCL start-up loads the PoCL compiler, whose signal set-up
// gives the calling thread an alternate signal stack taken from malloc. ASan assumes every
// thread's alternate stack is its own mapping and aborts ("unable to unmap") when such a
// thread ends.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "use_sigaltstack=0";
}

// Uninstrumented system libraries that keep objects for the process's life, not ours to
// fix: PoCL (small objects of its device threads, in any process that used OpenCL; its device
// drivers are libpocl-devices-*.so, its kernel compiler clang's and LLVM's libraries, which
// nothing else here loads) and fontconfig (its pattern caches).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libpocl\nleak:libLLVM-\nleak:libclang-cpp.so\nleak:libfontconfig.so\n";
}
