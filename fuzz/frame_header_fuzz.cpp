// The shared-frame header as another process may leave it: the black frame and the start of
// a capture run read it, neither may write outside the section, and only a request the
// service takes becomes the one it knows.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CaptureService.h"
#include "ServiceState.h"
#include "service_fuzz_support.h"

// Input: the 18-byte header.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t>* section = [] {
    fuzz::QuietServiceWithoutCameras();
    // Exactly the section's size on the heap: a write past it is caught.
    return new std::vector<uint8_t>(kSharedMemSectionBytes);
  }();
  static CaptureContext context;
  std::memset(section->data(), 0, sizeof(SharedFrameHeader));
  std::memcpy(section->data(), data, std::min(size, sizeof(SharedFrameHeader)));
  context.section_view = reinterpret_cast<SharedFrameHeader*>(section->data());

  const SharedFrameHeaderValues header = ReadSharedFrameHeader(context.section_view);
  const SharedFrameHeaderValues known = context.last_header;
  WriteBlackFrame(context);
  // The run reads the header, finds no camera and ends.
  context.running = 1;
  context.thread_active = true;
  CaptureThread(context);
  FUZZ_CHECK(context.running == 0);
  // Only a request the service takes becomes the known one.
  const SharedFrameHeaderValues& expected =
      SharedFrameRequestTaken(header.format, header.data_size, header.width, header.height) ? header : known;
  FUZZ_CHECK(context.last_header.data_size == expected.data_size && context.last_header.width == expected.width &&
             context.last_header.height == expected.height && context.last_header.format == expected.format);
  return 0;
}
