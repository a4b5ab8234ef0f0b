// Any bytes as the answer of an HTTPS server (a loopback server with a test CA): the client
// reports success only for a well-formed 2xx answer whose body arrived whole, and never
// hands over more than its cap.
#include <string>

#include "fuzz_support.h"
#include "platform/wininet/http.h"
#include "platform/wininet/testing/https_server.h"

using namespace vantra::wininet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const testing::TestPki& pki = testing::SharedTestPki();
  static testing::HttpsServer server(pki.server_cert, pki.server_key);
  FUZZ_CHECK(pki.ok && server.ok());

  testing::Reply reply;
  reply.raw.assign(reinterpret_cast<const char*>(data), size);
  if (reply.raw.empty()) reply.raw = "\r\n";
  server.Route("/answer", reply);

  RequestOptions options;
  options.ca_file = pki.ca_file;
  options.max_body_bytes = 4096;
  options.timeout_ms = 5000;
  options.max_redirects = 0;
  std::string body;
  const HttpResult result = HttpGet(server.Url("/answer"), options, [&body](const char* bytes, size_t n) {
    body.append(bytes, n);
    return true;
  });
  FUZZ_CHECK(body.size() == result.received);
  FUZZ_CHECK(result.received <= options.max_body_bytes);
  if (result.error == HttpError::kOk) {
    FUZZ_CHECK(result.status >= 200 && result.status <= 299);
    FUZZ_CHECK(result.content_length == static_cast<int64_t>(result.received));
  }
  return 0;
}
