// Attribute keys and values through the exported interface, on one live person session (with
// its worker thread) and on handles that name no session.
#include <vector>

#include "vantraplus.h"
#include "vision_fuzz_support.h"

namespace {

int64_t Session() {
  static const int64_t handle = [] {
    const std::string text = fuzz::VisionConfig().dump();
    const std::string path = fuzz::WriteVisionConfig(
        "attributes.json", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    int64_t h = -1;
    FUZZ_CHECK(HumanTracker_Init(&h, path.c_str()) == 0);
    fuzz::ReleaseAtExit(h);
    return h;
  }();
  return handle;
}

}  // namespace

// Input: an operation byte, the key up to a line feed, the value (the rest, which also sizes
// a GetAttr buffer). Texts go in as C strings, so a zero byte ends them early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t handle = Session();
  fuzz::Input in(data, size);
  const uint8_t op = in.Take<uint8_t>();
  const std::string key = in.Until('\n');
  const std::string value = in.Until('\0');
  std::vector<char> buffer(value.size() % 1100 + 1, '#');
  const auto size32 = static_cast<uint32_t>(buffer.size());
  int32_t rc = 0;
  switch (op % 6) {
    case 0: rc = HumanTracker_SetAttr(handle, key.c_str(), value.c_str()); break;
    case 1: rc = HumanTracker_GetAttr(handle, key.c_str(), buffer.data(), size32); break;
    case 2: rc = HumanTracker_static_SetAttr(handle, key.c_str(), value.c_str()); break;
    case 3: rc = HumanTracker_static_GetAttr(handle, key.c_str(), buffer.data(), size32); break;
    case 4: rc = BoardTracker_SetAttr(handle + 1, key.c_str(), value.c_str()); break;
    default: rc = BoardTracker_GetAttr(handle + 1, key.c_str(), buffer.data(), size32); break;
  }
  FUZZ_CHECK(rc <= 0);
  if (rc == 0 && (op % 6 == 1 || op % 6 == 3)) FUZZ_CHECK(std::memchr(buffer.data(), 0, buffer.size()) != nullptr);
  char detail[256];
  HumanTracker_ErrorDetail(rc, detail, sizeof detail);
  return 0;
}
