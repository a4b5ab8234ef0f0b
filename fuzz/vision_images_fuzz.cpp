// Image records and boxes through the exported interface: any record fields, with a pixel
// buffer exactly as large as the record claims (records that claim more than fits in 32 bits
// get a tiny one and must be refused before a pixel is read).
#include <cstring>
#include <vector>

#include "vantraplus.h"
#include "vision_fuzz_support.h"

namespace {

constexpr int64_t kMaxBytes = 4 << 20;

struct Sessions {
  Sessions() {
    const std::string text = fuzz::VisionConfig().dump();
    const std::string path = fuzz::WriteVisionConfig(
        "images.json", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    FUZZ_CHECK(HumanTracker_Init(&threaded, path.c_str()) == 0);
    FUZZ_CHECK(HumanTracker_static_Init(&stepped, path.c_str()) == 0);
    fuzz::ReleaseAtExit(threaded);
    fuzz::ReleaseAtExit(stepped);
  }
  int64_t threaded = -1, stepped = -1;
};

// A record from the input and the buffer behind it; false when its claimed size can be
// neither given nor refused.
bool TakeImage(fuzz::Input& in, TrackerImage& image, std::vector<uint8_t>& pixels) {
  image = TrackerImage{};
  image.reserved = in.Take<int32_t>();
  image.frame_index = in.Take<int32_t>();
  image.format = in.Take<int8_t>();
  image.width = in.Take<int32_t>();
  image.height = in.Take<int32_t>();
  image.channels = in.Take<int8_t>();
  image.stride = in.Take<int32_t>();
  const int64_t claimed =
      image.height > 0 && image.stride > 0 ? int64_t{image.height} * image.stride : 0;
  if (claimed > kMaxBytes && claimed <= INT32_MAX) return false;
  pixels.assign(claimed <= kMaxBytes ? static_cast<size_t>(std::max<int64_t>(claimed, 1)) : 16, 0);
  const auto bytes = in.Bytes(pixels.size());
  std::copy(bytes.begin(), bytes.end(), pixels.begin());
  image.rgb_buffer = in.Take<uint8_t>() == 0xFF ? nullptr : pixels.data();
  return true;
}

const char* Method(uint8_t pick) {
  static const char* const methods[] = {"PEOPLE6VERT", "RESIZE", "AUTO", "", "NOPE"};
  return methods[pick % 5];
}

}  // namespace

// Input: an operation byte, a method byte, an input record and its pixels, an output record
// and its pixels, then boxes (56 bytes each) for the static render.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sessions sessions;
  fuzz::Input in(data, size);
  const uint8_t op = in.Take<uint8_t>();
  const char* method = Method(in.Take<uint8_t>());
  TrackerImage input, output;
  std::vector<uint8_t> input_pixels, output_pixels;
  if (!TakeImage(in, input, input_pixels) || !TakeImage(in, output, output_pixels)) return 0;
  std::vector<HumanTrackerBox> given(std::min<size_t>(in.remaining() / sizeof(HumanTrackerBox), 16));
  for (HumanTrackerBox& box : given) box = in.Take<HumanTrackerBox>();

  HumanTrackerBox* boxes = nullptr;
  int32_t count = 0;
  switch (op % 4) {
    case 0:
      (void)HumanTracker_Push(sessions.threaded, &input);
      (void)HumanTracker_AutoFrame(sessions.threaded, method, &output);
      break;
    case 1: {
      HumanTrackerBox* list = given.data();
      int32_t n = static_cast<int32_t>(given.size());
      (void)HumanTracker_static_AutoFrame(sessions.stepped, method, &input, &list, &n, &output);
      break;
    }
    case 2:
      if (HumanTracker_static_Track(sessions.stepped, &input, &boxes, &count) == 0 && count > 0) {
        HumanTrackerBox* list = boxes;
        (void)HumanTracker_static_AutoFrame(sessions.stepped, method, &input, &list, &count, &output);
      }
      break;
    default:
      (void)HumanTracker_AcquireBoxes(sessions.threaded, &boxes, &count);
      break;
  }
  if (boxes != nullptr) FUZZ_CHECK(HumanTracker_FreeBoxes(&boxes, &count) == 0);
  return 0;
}
