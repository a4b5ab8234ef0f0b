/*
 * Turns text requests from the pipe into capture work. The server's lambda decodes a message, runs
 * the callback and only then builds the reply, so an answer means the handler has returned, not
 * that the capture has changed. OnPipeMessage acts on "mode" and "reboot" itself; the capture
 * commands go to the switcher or, without one, straight to RunCaptureCommand. They share the
 * context's camera name and running flag, and the service's preview flag, which decides whether a
 * later "restart" is accepted.
 */
#include "NamedPipe.h"

#include "CaptureService.h"
#include "CaptureSwitcher.h"
#include "ServiceState.h"
#include "common/logger.h"
#include "ipc/event.h"
#include "platform/os/os.h"

#include <climits>
#include <cstdio>
#include <cwctype>

namespace {

constexpr std::u16string_view kReplyHead = u"message:";
constexpr std::u16string_view kReplyTail = u" has received.";

std::string Utf8(std::u16string_view text) { return vantra::os::WideToUtf8(vantra::os::Utf16ToWide(text)); }

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

// "start": puts a usable size into the header first when the consumer does not stream, so
// the run renders at the size the preview reads.
void PrepareHeaderForPreview(CaptureContext& context) {
  if (g_service_state.consumer_active.load() != 0 || context.section_view == nullptr) return;
  SharedFrameHeaderValues& known = context.last_header;
  if (known.width == 0 || known.height == 0) {
    known.width = 1280;
    known.height = 720;
    // NV12 takes 12 bits a pixel: 1280 * 720 * 3 / 2 = 1382400 bytes.
    known.data_size = 1382400;
    Logger::GetInstance()->WriteRecord("Shared memory data use default.");
  }
  SharedFrameHeader* header = context.section_view;
  // A header that already has both dimensions keeps them; the format below is set either way.
  if (header->width == 0 || header->height == 0) {
    header->width = known.width;
    header->height = known.height;
    header->data_size = known.data_size;
    Logger::GetInstance()->Write("Shared memory data change %dx%d.", static_cast<int>(known.width),
                                 static_cast<int>(known.height));
  }
  header->format = kSharedFrameFormatNV12;
}

// StartCapture is given no camera, so the name must be in the context before it runs. A request
// for the camera already running leaves the capture alone, so repeating "start" does not interrupt
// the picture; the same name with nothing running starts it afresh.
void Start(CaptureContext& context, const std::u16string& camera) {
  PrepareHeaderForPreview(context);
  const std::wstring wanted = vantra::os::Utf16ToWide(camera);
  const std::wstring current = context.CameraName();
  if (current.empty()) {
    context.SetCameraName(wanted);
    StartCapture(context);
  } else if (!EqualNoCase(wanted, current)) {
    context.SetCameraName(wanted);
    StopCapture(context);
    StartCapture(context);
  } else if (context.running.load() == 0) {
    StopCapture(context);
    StartCapture(context);
  }
  g_service_state.preview = 1;
}

// While a consumer is active only the preview flag drops and the capture goes on. Otherwise the
// capture is stopped before the black frame is written, as a run still going could draw over it.
void Stop(CaptureContext& context) {
  if (g_service_state.consumer_active.load() == 0) {
    StopCapture(context);
    WriteBlackFrame(context);
  }
  g_service_state.preview = 0;
}

// Serves only a preview that is wanted but no longer running. For "restart:Cam:2" the argument is
// "Cam:2", which gives camera "Cam" and mode 2; without the second colon nothing changes. Name,
// mode and tracker setting are all in place before the new run starts.
void Restart(CaptureContext& context, std::u16string_view argument) {
  if (context.running.load() != 0 || g_service_state.preview.load() == 0) {
    Logger::GetInstance()->WriteRecord("Non-abnormal restart is not processed");
    return;
  }
  const size_t colon = argument.find(u':');
  if (colon == std::u16string_view::npos) return;
  context.SetCameraName(vantra::os::Utf16ToWide(argument.substr(0, colon)));
  const int mode = WideToInt(argument.substr(colon + 1));
  context.mode = mode;
  SetAutoFrameAttr(context.tracker, context.framing_method, "kPeople6VertSetting", std::to_string(mode));
  StopCapture(context);
  StartCapture(context);
}

}  // namespace

// Reads " -12x" as -12: parsing ends at the first character that is not a digit.
int WideToInt(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Stopping here keeps long long from overflowing on endless digits. The bound is one above
    // INT_MAX so that "-2147483648" still passes whole and negates to exactly INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // clamped below
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::u16string DecodeServiceMessage(std::span<const uint8_t> message) { return vantra::os::Utf16LeText(message); }

// The fixed words take 8 + 14 characters, so a request of up to 4073 is answered whole within the
// 4095 left beside the NUL; a longer one loses the end of the answer.
std::vector<uint8_t> ServiceReply(const std::u16string& request) {
  std::u16string reply;
  reply.reserve(kReplyHead.size() + request.size() + kReplyTail.size());
  reply.append(kReplyHead).append(request).append(kReplyTail);
  // A request near the message limit makes an answer longer than the reply allows: it is
  // cut, never dropped.
  if (reply.size() > kServiceReplyChars - 1) reply.resize(kServiceReplyChars - 1);
  return vantra::os::Utf16LeBytes(reply);
}

int CNamedPipe::Start(Callback callback, const vantra::ipc::RuntimeFolder& folder) {
  // Stored before the server exists, because a message can arrive as soon as it listens. The
  // handler captures this, so the object must stay in place while the server runs.
  callback_ = std::move(callback);
  vantra::ipc::PipeServerOptions options;
  options.max_message_bytes = kServiceRequestBytes;
  auto server = vantra::ipc::PipeServer::Start(
      kServicePipeName,
      [this](const vantra::ipc::PeerCredentials&, std::span<const uint8_t> message)
          -> std::optional<std::vector<uint8_t>> {
        if (message.empty()) return std::nullopt;
        const std::u16string request = DecodeServiceMessage(message);
        if (callback_) callback_(request);
        return ServiceReply(request);
      },
      options, folder);
  if (!server) {
    std::printf("CreateNamedPipe failed with %d.\n", static_cast<int>(server.error()));
    return -1;
  }
  server_ = std::move(*server);
  return 0;
}

void CNamedPipe::Stop() { server_.reset(); }

namespace {

// The result points into request and must not outlive it. Text without a colon gives an empty
// command, so a bare "start" matches nothing.
std::u16string_view CommandOf(std::u16string_view request) {
  const size_t colon = request.find(u':');
  return colon == std::u16string_view::npos ? std::u16string_view() : request.substr(0, colon);
}

std::u16string ArgumentOf(const std::u16string& request) {
  const size_t colon = request.find(u':');
  return colon == std::u16string::npos ? request : request.substr(colon + 1);
}

bool IsCaptureCommand(std::u16string_view command) {
  return command == u"start" || command == u"stop" || command == u"restart";
}

}  // namespace

void RunCaptureCommand(const std::u16string& request) {
  CaptureContext* context = g_service_state.capture;
  if (context == nullptr) return;
  const std::u16string_view command = CommandOf(request);
  if (command == u"start") {
    Start(*context, ArgumentOf(request));
  } else if (command == u"stop") {
    Stop(*context);
  } else if (command == u"restart") {
    Restart(*context, ArgumentOf(request));
  }
}

void OnPipeMessage(const std::u16string& request) {
  Logger::GetInstance()->Write("received client request: %s", EscapeLogText(Utf8(request)).c_str());
  const std::u16string_view command = CommandOf(request);
  CaptureContext* context = g_service_state.capture;
  // Without a capture context every command ends here, "reboot" included.
  if (context == nullptr) return;
  if (command == u"mode") {
    RequestMode(*context, WideToInt(ArgumentOf(request)));
  } else if (IsCaptureCommand(command)) {
    if (g_service_state.switcher != nullptr) {
      // The whole request is handed over, not the parsed command, because RunCaptureCommand splits
      // it again.
      g_service_state.switcher->Want(request);
    } else {
      RunCaptureCommand(request);
    }
  } else if (command == u"reboot") {
    if (g_service_state.relaunch != nullptr) g_service_state.relaunch->Set();
  }
  // "reconfig" and anything else change nothing here.
}
