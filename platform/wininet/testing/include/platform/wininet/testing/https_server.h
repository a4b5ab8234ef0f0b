// Test helpers: certificates made at test time by the openssl program, and a small HTTPS
// server on 127.0.0.1 that answers GET requests from a table of replies.
//
// The server serves one connection at a time on a thread of its own, speaks HTTP/1.0 and
// closes each connection after its reply. Every wait in it is bounded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantra::wininet::testing {

struct TestPki {
  bool ok = false;
  std::string ca_file;                          // the test CA, PEM
  std::string server_cert, server_key;          // for 127.0.0.1 and localhost, from the CA
  std::string wrong_host_cert, wrong_host_key;  // from the CA, for another host name
  std::string untrusted_cert, untrusted_key;    // self-signed for 127.0.0.1
};

// Makes the CA and the certificates in folder (which must exist).
TestPki MakeTestPki(const std::string& folder);

// The test program's certificates, made on first use in a temporary folder that is removed
// when the program ends.
const TestPki& SharedTestPki();

struct Reply {
  int status = 200;
  std::string body;
  std::string extra_headers;      // whole lines, each ending in "\r\n"
  int64_t content_length = -2;    // -2: the body's size; -1: no Content-Length; else this value
  size_t stall_after = SIZE_MAX;  // body bytes sent before the server waits for Release()
  std::string status_line;        // non-empty: sent instead of "HTTP/1.0 <status> Test" (no CRLF)
  std::string raw;                // non-empty: the whole answer, sent as it is instead of all the above
};

class HttpsServer {
 public:
  HttpsServer(const std::string& cert_file, const std::string& key_file);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by path.
  std::string Url(const std::string& path) const;
  // The reply for a path (the request target up to any '?'); other paths get 404.
  void Route(const std::string& path, Reply reply);
  // Request targets received so far, in order.
  std::vector<std::string> Requests() const;
  // Waits (at most timeout_ms) until a reply has stopped at its stall point.
  bool WaitStalled(int timeout_ms);
  // Lets a stalled reply go on with the rest of its body.
  void Release();

 private:
  void Serve();
  void Answer(void* ssl);

  void* ctx_ = nullptr;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> requests_;
  bool stalled_ = false;
  bool released_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vantra::wininet::testing
