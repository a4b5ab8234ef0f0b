// One command-pipe message as the service handles it: decoding, the answer, the number
// parser and the command handler on a capture context with a shared section. No camera is
// present, so capture runs end at once.
#include <cstdlib>
#include <vector>

#include "CaptureService.h"
#include "NamedPipe.h"
#include "ServiceState.h"
#include "service_fuzz_support.h"

namespace {

struct Service {
  Service() {
    fuzz::QuietServiceWithoutCameras();
    section.resize(kSharedMemSectionBytes);
    context.section_view = reinterpret_cast<SharedFrameHeader*>(section.data());
    g_service_state.capture = &context;
  }
  std::vector<uint8_t> section;
  CaptureContext context;
};

}  // namespace

// Input: one flag byte (bit 0: the consumer streams; bit 1: no section), then the message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service service;
  fuzz::Input in(data, size);
  const uint8_t flags = in.Take<uint8_t>();
  const std::span<const uint8_t> message = in.Rest();

  const std::u16string request = DecodeServiceMessage(message);
  FUZZ_CHECK(request.size() <= message.size() / 2);
  const std::vector<uint8_t> reply = ServiceReply(request);
  FUZZ_CHECK(reply.size() >= 2 && reply.size() <= kServiceReplyChars * 2 && reply.size() % 2 == 0);
  FUZZ_CHECK(reply[reply.size() - 1] == 0 && reply[reply.size() - 2] == 0);
  const int number = WideToInt(request);
  (void)number;

  g_service_state.consumer_active = flags & 1;
  service.context.section_view =
      (flags & 2) ? nullptr : reinterpret_cast<SharedFrameHeader*>(service.section.data());
  OnPipeMessage(request);
  StopCapture(service.context);
  return 0;
}
