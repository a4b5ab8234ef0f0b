// "config.json" as the person set-up reads it: any text is loaded by a session without a
// worker thread, which is then released. Everything a file can hold ends in a status code.
#include "vantraplus.h"
#include "vision_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteVisionConfig("config.json", std::span<const uint8_t>(data, size));
  int64_t handle = -1;
  const int32_t rc = HumanTracker_static_Init(&handle, path.c_str());
  FUZZ_CHECK((rc == 0) == (handle >= 0));
  if (rc == 0) {
    char value[64];
    (void)HumanTracker_GetAttr(handle, "QVLITE::autoframe_output_resolution", value, sizeof value);
    FUZZ_CHECK(HumanTracker_static_Release(&handle) == 0);
  }
  return 0;
}
