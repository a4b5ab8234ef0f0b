// The command pipe end to end: a client sends messages of any bytes and lengths to the
// service's pipe server, whose handler is the service's command handler (with no capture
// context, so commands only parse). A message the server takes is answered with exactly the
// service's reply; one longer than the request limit closes the connection unanswered.
#include <optional>
#include <vector>

#include "NamedPipe.h"
#include "service_fuzz_support.h"
#include "ipc/pipe.h"

namespace {

constexpr int64_t kReplyWait_ms = 5000;

struct Server {
  Server() : folder(vantra::ipc::RuntimeFolder::At((fuzz::ProcessFolder() / "run").string())) {
    fuzz::QuietServiceWithoutCameras();
    FUZZ_CHECK(folder.ok());
    FUZZ_CHECK(pipe.Start(&OnPipeMessage, folder) == 0);
  }
  vantra::ipc::RuntimeFolder folder;
  CNamedPipe pipe;
};

}  // namespace

// Input: messages, each a u16 length (taken modulo 8200, so lengths around the limit come
// up) and that many bytes; all go over one connection while it stays open.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* server = new Server;  // lives until the process ends
  fuzz::Input in(data, size);
  auto client = vantra::ipc::PipeConnection::Connect(kServicePipeName, kReplyWait_ms, server->folder);
  FUZZ_CHECK(client.ok());
  for (int n = 0; n < 8 && in.remaining() > 0; ++n) {
    const size_t length = in.Take<uint16_t>() % 8200;
    std::vector<uint8_t> message(length, 0x41);
    const auto bytes = in.Bytes(length);
    std::copy(bytes.begin(), bytes.end(), message.begin());
    if (message.empty()) continue;  // the pipe carries no empty messages
    if (!client->Write(message, kReplyWait_ms).ok()) break;
    auto reply = client->Read(kReplyWait_ms, kServiceReplyChars * 2);
    if (message.size() > kServiceRequestBytes) {
      FUZZ_CHECK(!reply.ok() && reply.error() != vantra::ipc::Error::kTimeout);
      break;
    }
    FUZZ_CHECK(reply.ok());
    FUZZ_CHECK(*reply == ServiceReply(DecodeServiceMessage(message)));
  }
  return 0;
}
