// The command pipe "\\.\pipe\vantrapipe" through which the desktop application steers the
// service: every message is one UTF-16LE request "<command>:<argument>" with its NUL, handed
// to the service's command handler and answered with "message:<request> has received.".
//
// Commands: "mode:<n>", "start:<camera>", "stop:<camera>", "restart:<camera>:<mode>",
// "reconfig:<camera>:<mode>", "reboot:" (see OnPipeMessage). Commands compare exactly.
//
// Thread safety: the server serves all clients on its own thread, one message at a time;
// the callback runs there. Start is called once, at service start-up; Stop at shut-down.
#pragma once

#include "ipc/pipe.h"

#include <functional>
#include <memory>
#include <string>

inline constexpr char kServicePipeName[] = "\\\\.\\pipe\\vantrapipe";
inline constexpr size_t kServiceRequestBytes = 8192;
inline constexpr size_t kServiceReplyChars = 4096;  // including the NUL

// The request text of one message: UTF-16LE up to its first NUL or its end (an odd last
// byte is ignored), code units as sent: unpaired surrogates stay until a conversion to
// UTF-8 replaces them.
std::u16string DecodeServiceMessage(std::span<const uint8_t> message);
// The answer "message:<request> has received." as UTF-16LE with its NUL, cut to
// kServiceReplyChars characters.
std::vector<uint8_t> ServiceReply(const std::u16string& request);

class CNamedPipe {
 public:
  using Callback = std::function<void(const std::u16string& request)>;

  CNamedPipe() = default;
  virtual ~CNamedPipe() = default;

  // Starts serving with callback: 0 when the pipe listens, -1 when it could not be made
  // (printed as "CreateNamedPipe failed with %d.\n").
  int Start(Callback callback, const vantra::ipc::RuntimeFolder& folder = vantra::ipc::RuntimeFolder::Default());
  // Stops serving and removes the pipe: once it returns, no callback runs and none follows.
  // Not from inside the callback.
  void Stop();

 private:
  Callback callback_;
  std::unique_ptr<vantra::ipc::PipeServer> server_;
};

// The process's one pipe server.
inline CNamedPipe g_named_pipe;

// The service's command handler; runs on the pipe server's thread. Works on the capture
// context and the relaunch event of g_service_state. The capture work of "start", "stop" and
// "restart" goes to g_service_state's switcher, which coalesces it (CaptureSwitcher.h); without
// one it is done here.
void OnPipeMessage(const std::u16string& request);
// The capture work of one "start", "stop" or "restart" request; anything else does nothing.
void RunCaptureCommand(const std::u16string& request);

// `_wtoi`: optional white space and sign, then decimal digits; 0 without digits, clamped to
// the int range.
int WideToInt(std::u16string_view text);
