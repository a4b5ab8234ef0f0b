// Linked into the programs of the ThreadSanitizer build that run OpenCV: its tests and the
// service the tests start.
//
// OpenCV hands its parallel loops to TBB worker threads. TBB is not instrumented, so the
// hand-off between a caller and the workers is invisible: a layer buffer that one inference
// wrote on one worker and the next rewrote on another looks unordered, and the worker's stack
// holds no frame of ours to tell that from a real race. Here the loops run on their caller's
// thread, so every access OpenCV makes is ordered by the locks and threads of ours that TSan
// sees whole.
#include <dlfcn.h>

namespace {

using SetNumThreads = void (*)(int);

// cv::setNumThreads(0): loops on the caller's thread. Looked up rather than linked, so a
// program without OpenCV stays without it; OpenCV, when linked, is initialised before this
// program's own static objects.
const bool kOpenCvLoopsOnCaller = [] {
  if (auto set = reinterpret_cast<SetNumThreads>(dlsym(RTLD_DEFAULT, "_ZN2cv13setNumThreadsEi"))) set(0);
  return true;
}();

}  // namespace
