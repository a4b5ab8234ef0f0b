/*
 * Runs one blocking GET with a libcurl handle of its own. HttpGet checks the address, sets up the
 * handle and performs the transfer, during which libcurl calls back for the connection, for
 * progress and for body bytes. The callbacks share a Transfer, where they count bytes and note why
 * they stopped. Afterwards HttpGet combines that note, libcurl's code and the HTTP status into one
 * result, with the callback's own reason taking precedence over libcurl's code.
 */
#include "platform/wininet/http.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace vantra::wininet {

namespace {

// Passed to the callbacks as their user pointer. It owns nothing: the pointers lead to arguments
// and locals of HttpGet and are valid only until that call returns.
struct Transfer {
  CURL* curl = nullptr;
  const RequestOptions* options = nullptr;
  const BodySink* sink = nullptr;
  const StatusCallback* status = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  HttpResult* result = nullptr;
  HttpError own_error = HttpError::kOk;  // why a callback stopped the transfer
  bool body_started = false;
};

// Gives -1 both when libcurl cannot tell and when the answer named no length.
int64_t ContentLength(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
  return length;
}

// Checks the announced length once, before the first body byte goes to the sink.
bool StartBody(Transfer* t) {
  t->body_started = true;
  t->result->content_length = ContentLength(t->curl);
  if (t->result->content_length < 0 && t->options->require_content_length) {
    t->own_error = HttpError::kNoContentLength;
    return false;
  }
  // With the default cap of 65536, an announced 65537 stops here. An unknown length of -1 passes,
  // and OnBody then enforces the cap as bytes arrive.
  if (t->result->content_length > static_cast<int64_t>(t->options->max_body_bytes)) {
    t->own_error = HttpError::kTooLarge;
    return false;
  }
  return true;
}

// Returning a count other than n makes libcurl end the transfer with a write error. That code says
// nothing about the cause, so each refusal stores its reason in own_error first.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->body_started && !StartBody(t)) return 0;
  // Checked before the sink sees the block, so the sink never gets more than the cap in total,
  // even when no length was announced.
  if (t->result->received + n > t->options->max_body_bytes) {
    t->own_error = HttpError::kTooLarge;
    return 0;
  }
  if (!(*t->sink)(data, n)) {
    t->own_error = HttpError::kSink;
    return 0;
  }
  // Counted only once the sink has accepted the block, so a refused one is not included in
  // received.
  t->result->received += n;
  if (*t->status) (*t->status)(InternetStatus::kResponseReceived, n, t->result->content_length);
  return n;
}

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which ErrorOf turns into
// kCancelled, so own_error is not needed here.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  return t->cancel != nullptr && t->cancel->load() ? 1 : 0;
}

// libcurl calls this when a connection is ready and before the request is sent. A followed
// redirect is a new request, so the status can be reported more than once.
int OnConnected(void* user, char*, char*, int, int) {
  const auto* t = static_cast<Transfer*>(user);
  if (*t->status) (*t->status)(InternetStatus::kHandleCreated, 0, -1);
  return CURL_PREREQFUNC_OK;
}

// The write error caused by OnBody has no case here, because HttpGet looks at own_error before it
// asks for this mapping.
HttpError ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return HttpError::kOk;
    case CURLE_URL_MALFORMAT:
      return HttpError::kBadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError::kNotHttps;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpError::kConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpError::kTls;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::kTimeout;
    case CURLE_HTTP_RETURNED_ERROR:
      return HttpError::kHttpStatus;
    // Comes from the MAXFILESIZE option, when libcurl itself sees that the body exceeds the cap.
    case CURLE_FILESIZE_EXCEEDED:
      return HttpError::kTooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpError::kCancelled;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpError::kTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
      return HttpError::kBadAnswer;
    default:
      return HttpError::kOther;
  }
}

// Parses the address with libcurl's own parser, so that what is checked is what is used.
HttpError CheckUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return HttpError::kBadUrl;
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return HttpError::kBadUrl;
  const bool https = std::string(scheme) == "https";
  // The string comes from libcurl's allocator, so it goes back through curl_free once the
  // comparison has copied it.
  curl_free(scheme);
  return https ? HttpError::kOk : HttpError::kNotHttps;
}

}  // namespace

const char* HttpErrorName(HttpError error) {
  switch (error) {
    case HttpError::kOk:
      return "ok";
    case HttpError::kBadUrl:
      return "bad address";
    case HttpError::kNotHttps:
      return "not https";
    case HttpError::kConnect:
      return "cannot connect";
    case HttpError::kTls:
      return "TLS or certificate failure";
    case HttpError::kTimeout:
      return "timed out";
    case HttpError::kHttpStatus:
      return "HTTP error status";
    case HttpError::kNoContentLength:
      return "no Content-Length";
    case HttpError::kTooLarge:
      return "too large";
    case HttpError::kCancelled:
      return "cancelled";
    case HttpError::kSink:
      return "write failed";
    case HttpError::kTooManyRedirects:
      return "too many redirects";
    case HttpError::kOther:
      return "failed";
    case HttpError::kBadAnswer:
      return "not an HTTP answer";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new error lacks a name.
  return "failed";
}

HttpResult HttpGet(const std::string& url, const RequestOptions& options, const BodySink& sink,
                   const StatusCallback& status, const std::atomic<bool>* cancel) {
  // Requests may start on several threads at once, and the global setup must be done once before
  // the first handle exists.
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  HttpResult result;
  result.error = CheckUrl(url);
  if (result.error != HttpError::kOk) {
    result.message = HttpErrorName(result.error);
    return result;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    result.error = HttpError::kOther;
    result.message = "no transfer handle";
    return result;
  }
  // Filled by position, so the order of the fields in Transfer matters. The last two keep their
  // defaults.
  Transfer t{curl.get(), &options, &sink, &status, cancel, &result};
  char error_text[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // The line above limits the first request; redirects have a list of their own.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    // Clearing the CA directory keeps certificates there from being trusted alongside the named
    // file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  // A 1.0 request should not be answered with chunked encoding, which carries no Content-Length
  // and would fail under require_content_length.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  // A status of 400 or above ends the transfer as an error, so the text of an error page does not
  // reach the sink.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for its timeouts, which is required when several threads run
  // transfers.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout_ms));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout_ms));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.low_speed_bytes));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time_s));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress is off by default, and without this OnProgress would not be called and cancel would
  // have no effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &OnConnected);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);

  const CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  // Must come before the error is worked out, since StartBody may set own_error. An empty answer
  // without a length thus still fails with kNoContentLength when one is required.
  if (code == CURLE_OK && !t.body_started) StartBody(&t);  // an empty body still says its length
  result.error = t.own_error != HttpError::kOk ? t.own_error : ErrorOf(code);
  // The address was checked to be https, so libcurl's "unsupported protocol" means either a
  // redirect elsewhere (after a 3xx) or an answer that is no HTTP at all (HTTP/0.9 refused).
  if (code == CURLE_UNSUPPORTED_PROTOCOL && (result.status < 300 || result.status > 399)) {
    result.error = HttpError::kBadAnswer;
  }
  // Whatever the transfer did, only a 2xx final answer is a success: a redirect that was not
  // followed, a 1xx or a status the parser could not read is not.
  if (result.error == HttpError::kOk && (result.status < 200 || result.status > 299)) {
    result.error = HttpError::kHttpStatus;
    error_text[0] = '\0';
    // A 304, for example, is no error to libcurl and ends up here as "final status 304".
    std::snprintf(error_text, sizeof error_text, "final status %ld", result.status);
  }
  if (result.error == HttpError::kOk) {
    if (status) status(InternetStatus::kRequestComplete, result.received, result.content_length);
  } else {
    // The most specific text wins: the callback's reason, then the detail libcurl wrote to
    // error_text, then its general text for the code.
    result.message = t.own_error != HttpError::kOk ? HttpErrorName(t.own_error)
                     : error_text[0] != '\0'       ? error_text
                                                   : curl_easy_strerror(code);
  }
  return result;
}

}  // namespace vantra::wininet
