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

// PoCL, outside the project and uninstrumented, keeps a few small objects of its device
// threads to the end of the process; a process that used OpenCL reports them as leaks.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libpocl.so\n";
}
