// HTTPS GET requests for the update check and its download, over libcurl.
//
// Only https is spoken, for the request and for every redirect; the server's certificate
// chain and host name are always verified (against the system's trust store, or only
// against the CA file a caller names). Only a final answer with a 2xx status succeeds. Every request has a connect timeout, an overall
// timeout and a minimum speed, and a cap on the body's size; a Content-Length over the cap
// ends the request before any body byte is delivered. No cookies, no authentication.
//
// Threading: any thread may run requests at the same time; the callbacks of a request run
// on the thread that runs it, before HttpGet returns. Cancel may be set from any thread: the
// request then ends within about a second.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace vantra::wininet {

enum class HttpError {
  kOk = 0,
  kBadUrl = 1,    // not a valid absolute URL
  kNotHttps = 2,  // the address or a redirect is not https
  kConnect = 3,   // name resolution or connection failed
  kTls = 4,       // handshake failed or the certificate or host name did not verify
  kTimeout = 5,
  kHttpStatus = 6,       // the final answer's status is not 2xx
  kNoContentLength = 7,  // the answer does not say its length, and the request requires it
  kTooLarge = 8,         // the body is, or says it is, over the cap
  kCancelled = 9,
  kSink = 10,  // the body sink refused the bytes (a write error of the caller)
  kTooManyRedirects = 11,
  kOther = 12,  // anything else (see the message)
  kBadAnswer = 13,  // the answer is no HTTP answer (a garbage status line or header)
};

const char* HttpErrorName(HttpError error);

// What the status callback is told; the numbers are those of the system the update check was
// written for.
enum class InternetStatus {
  kResponseReceived = 41,  // bytes: body bytes just received
  kHandleCreated = 60,     // the connection to the server is up (bytes 0)
  kRequestComplete = 100,  // the whole body arrived (bytes: its size)
};

struct RequestOptions {
  std::string ca_file;  // non-empty: trust only the CAs in this PEM file
  int connect_timeout_ms = 15000;
  int timeout_ms = 60000;  // the whole request; 0 = none
  // A transfer slower than low_speed_bytes per second for low_speed_time_s seconds fails.
  int low_speed_bytes = 1;
  int low_speed_time_s = 30;
  uint64_t max_body_bytes = 64 * 1024;
  bool require_content_length = true;
  int max_redirects = 5;
};

struct HttpResult {
  HttpError error = HttpError::kOther;
  long status = 0;              // HTTP status of the last answer, 0 when none came
  int64_t content_length = -1;  // -1 when not given
  uint64_t received = 0;        // body bytes handed to the sink
  std::string message;          // detail of a failure
};

// Receives body bytes in order; returning false ends the request with kSink.
using BodySink = std::function<bool(const char* data, size_t size)>;
// Told of the request's progress; total is the Content-Length (-1 when not given).
using StatusCallback = std::function<void(InternetStatus status, uint64_t bytes, int64_t total)>;

// Runs one GET of url. cancel (may be null) ends the request with kCancelled once set.
HttpResult HttpGet(const std::string& url, const RequestOptions& options, const BodySink& sink,
                   const StatusCallback& status = {}, const std::atomic<bool>* cancel = nullptr);

}  // namespace vantra::wininet
