/*
 * Checks HttpGet against a real TLS server on the loopback interface: delivery and progress
 * reports, certificate checks, redirects, status lines, size limits, and ways of ending a request
 * early. Each test sets routes on the fixture's server, adjusts options_ and calls Get, which
 * records what the two callbacks receive. The expectations then compare the returned HttpResult
 * with that record and with the requests the server logged.
 */
#include "platform/wininet/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/wininet/testing/https_server.h"

namespace {

using namespace vantra::wininet;
using vantra::wininet::testing::HttpsServer;
using vantra::wininet::testing::Reply;
using vantra::wininet::testing::SharedTestPki;
using vantra::wininet::testing::TestPki;

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok);
    server_ = std::make_unique<HttpsServer>(pki_.server_cert, pki_.server_key);
    ASSERT_TRUE(server_->ok());
    options_.ca_file = pki_.ca_file;
  }

  // Runs a GET and keeps the body and the reports.
  HttpResult Get(const std::string& url, const std::atomic<bool>* cancel = nullptr) {
    // Cleared on each call, so checks on body_ and reports_ concern the latest request only.
    body_.clear();
    reports_.clear();
    return HttpGet(
        url, options_,
        [this](const char* data, size_t size) {
          body_.append(data, size);
          // Setting sink_accepts_ to false plays a receiver that can't take the data.
          return sink_accepts_;
        },
        [this](InternetStatus status, uint64_t bytes, int64_t total) {
          reports_.push_back({status, bytes, total});
        },
        cancel);
  }

  struct Report {
    InternetStatus status;
    uint64_t bytes;
    int64_t total;
  };

  const TestPki& pki_ = SharedTestPki();
  std::unique_ptr<HttpsServer> server_;
  RequestOptions options_;
  std::string body_;
  std::vector<Report> reports_;
  bool sink_accepts_ = true;
};

TEST_F(HttpTest, GetsTheBodyAndReportsItsProgress) {
  const std::string body(40000, 'b');
  server_->Route("/file", {200, body});
  // The server looks up "/file" without the query but logs the target in full, so the check on
  // Requests() shows that the query arrives unchanged.
  const HttpResult r = Get(server_->Url("/file?x=1&y=%20"));
  ASSERT_EQ(r.error, HttpError::kOk) << r.message;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_length, 40000);
  EXPECT_EQ(body_, body);
  EXPECT_EQ(server_->Requests(), std::vector<std::string>{"/file?x=1&y=%20"});

  // The least possible is one report for the handle, one for received data and one for completion.
  ASSERT_GE(reports_.size(), 3u);
  EXPECT_EQ(reports_.front().status, InternetStatus::kHandleCreated);
  EXPECT_EQ(reports_.back().status, InternetStatus::kRequestComplete);
  EXPECT_EQ(reports_.back().bytes, 40000u);
  uint64_t received = 0;
  // Skips the first and last report. Those between carry the size of each piece, so they must add
  // up to 40000, while the final report carries the whole count itself.
  for (size_t i = 1; i + 1 < reports_.size(); ++i) {
    EXPECT_EQ(reports_[i].status, InternetStatus::kResponseReceived);
    EXPECT_EQ(reports_[i].total, 40000);
    received += reports_[i].bytes;
  }
  EXPECT_EQ(received, 40000u);
}

// Covers three ways to fail: a self-signed certificate, a certificate from the right CA for
// another host, and a good certificate whose CA the client wasn't given.
TEST_F(HttpTest, ServersThatDoNotVerifyAreRefused) {
  HttpsServer untrusted(pki_.untrusted_cert, pki_.untrusted_key);
  HttpsServer wrong_host(pki_.wrong_host_cert, pki_.wrong_host_key);
  ASSERT_TRUE(untrusted.ok() && wrong_host.ok());
  for (const std::string& url : {untrusted.Url("/"), wrong_host.Url("/")}) {
    EXPECT_EQ(Get(url).error, HttpError::kTls) << url;
  }
  // The system's trust store does not know the test CA.
  options_.ca_file.clear();
  server_->Route("/", {200, "x"});
  EXPECT_EQ(Get(server_->Url("/")).error, HttpError::kTls);
  // The refusal has to come during the handshake, before the request with its path is sent.
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_TRUE(body_.empty());
}

TEST_F(HttpTest, OnlyHttpsAddressesAndRedirectsAreFollowed) {
  const std::string port = std::to_string(server_->port());
  EXPECT_EQ(Get("http://127.0.0.1:" + port + "/").error, HttpError::kNotHttps);
  // Begins with "https" but is another scheme, so a check of the first five letters alone would
  // let it through.
  EXPECT_EQ(Get("https-evil://127.0.0.1:" + port + "/").error, HttpError::kNotHttps);
  EXPECT_EQ(Get("ftp://127.0.0.1/").error, HttpError::kNotHttps);
  EXPECT_EQ(Get("no address").error, HttpError::kBadUrl);

  server_->Route("/to-https", {302, "", "Location: " + server_->Url("/target") + "\r\n"});
  // Points at the same port with plain http, so following it would mean leaving TLS after a
  // verified first answer.
  server_->Route("/to-http", {302, "", "Location: http://127.0.0.1:" + port + "/target\r\n"});
  // A relative Location, which must be resolved against the current address.
  server_->Route("/loop", {302, "", "Location: /loop\r\n"});
  server_->Route("/target", {200, "landed"});
  ASSERT_EQ(Get(server_->Url("/to-https")).error, HttpError::kOk);
  EXPECT_EQ(body_, "landed");
  EXPECT_EQ(Get(server_->Url("/to-http")).error, HttpError::kNotHttps);
  EXPECT_EQ(Get(server_->Url("/loop")).error, HttpError::kTooManyRedirects);
  // Three requests are /to-https, /target and /to-http. The other six are /loop: the first request
  // and five followed redirects. The four addresses refused at the start add none.
  EXPECT_EQ(server_->Requests().size(), 3u + 6u) << "the http target is never asked";
}

// The server sends each status line as it stands, followed by a normal length and body, so the
// outcome depends on the status line alone.
TEST_F(HttpTest, OnlyA2xxFinalAnswerSucceeds) {
  const struct {
    const char* status_line;
    HttpError error;
  } cases[] = {
      {"HTTP/1.0 302 Found", HttpError::kHttpStatus},  // a redirect without Location
      {"HTTP/1.0 304 Not Modified", HttpError::kHttpStatus},
      {"HTTP/1.0 199 Odd", HttpError::kBadAnswer},  // an interim answer, then the body as a status line
      {"HTTP/1.0 0 Zero", HttpError::kBadAnswer},
      {"HTTP/1.0 000 Zero", HttpError::kBadAnswer},
      {"HTTP/1.0 399 Odd", HttpError::kHttpStatus},
      {"HTTP/1.0 999 High", HttpError::kHttpStatus},
      {"HTTP/1.0 -1 Negative", HttpError::kBadAnswer},
      {"HTTP/1.0 2000 Long", HttpError::kBadAnswer},
      {"garbage", HttpError::kBadAnswer},
      {"HTTP/1.0 204 No Content", HttpError::kOk},
  };
  for (const auto& c : cases) {
    Reply reply{200, "<firmwareupdate/>"};
    reply.status_line = c.status_line;
    server_->Route("/odd", reply);
    const HttpResult r = Get(server_->Url("/odd"));
    EXPECT_EQ(r.error, c.error) << c.status_line << ": " << r.message;
    // The completion report must appear exactly when the request succeeds, so a caller watching
    // only the reports is never told that a failed download finished.
    const bool completed = !reports_.empty() && reports_.back().status == InternetStatus::kRequestComplete;
    EXPECT_EQ(completed, c.error == HttpError::kOk) << c.status_line;
  }
}

TEST_F(HttpTest, BodiesOverTheCapOrWithoutLengthAreRefused) {
  options_.max_body_bytes = 1000;
  server_->Route("/says-big", {200, std::string(5000, 'x')});
  // The -1 leaves out Content-Length, so the client can't know the size beforehand.
  server_->Route("/lies-small", {200, std::string(5000, 'x'), "", -1});
  // Exactly at the cap of 1000, which must still be accepted.
  server_->Route("/exact", {200, std::string(1000, 'x')});
  server_->Route("/empty", {200, ""});
  server_->Route("/missing", {404, "gone"});

  EXPECT_EQ(Get(server_->Url("/says-big")).error, HttpError::kTooLarge);
  EXPECT_TRUE(body_.empty()) << "refused before any byte is delivered";
  EXPECT_EQ(Get(server_->Url("/lies-small")).error, HttpError::kNoContentLength);
  // Without a declared length the cap can only be applied while data arrives, so up to 1000 bytes
  // may be delivered before the refusal.
  options_.require_content_length = false;
  const HttpResult unbounded = Get(server_->Url("/lies-small"));
  EXPECT_EQ(unbounded.error, HttpError::kTooLarge);
  EXPECT_LE(unbounded.received, 1000u);
  EXPECT_EQ(Get(server_->Url("/exact")).error, HttpError::kOk);
  options_.require_content_length = true;
  // A declared length of 0 must count as present, not as missing, while the length is required.
  const HttpResult empty = Get(server_->Url("/empty"));
  EXPECT_EQ(empty.error, HttpError::kOk);
  EXPECT_EQ(empty.content_length, 0);
  EXPECT_EQ(Get(server_->Url("/missing")).error, HttpError::kHttpStatus);
}

// One server handles all these requests in turn, so each stalled reply has to be released before
// the next request can be served.
TEST_F(HttpTest, CancelSinkFailureAndStallsEndTheRequest) {
  // About a million bytes, well above the 100000-byte body, so the cap plays no part here.
  options_.max_body_bytes = 1 << 20;
  Reply stalling{200, std::string(100000, 's')};
  stalling.stall_after = 20000;
  server_->Route("/stall", stalling);

  std::atomic<bool> cancel{false};
  // Cancels only once the server has sent 20000 bytes and stopped, so the request is surely under
  // way and waiting for data when the flag changes.
  std::thread canceller([&] {
    if (server_->WaitStalled(10000)) cancel = true;
  });
  const HttpResult cancelled = Get(server_->Url("/stall"), &cancel);
  canceller.join();
  EXPECT_EQ(cancelled.error, HttpError::kCancelled);
  EXPECT_LT(cancelled.received, 100000u);
  // The server thread is still held at the stall point although the client has gone. Without this,
  // /small would wait until the server's own 20-second limit.
  server_->Release();

  sink_accepts_ = false;
  server_->Route("/small", {200, "abc"});
  EXPECT_EQ(Get(server_->Url("/small")).error, HttpError::kSink);
  sink_accepts_ = true;

  // Far shorter than the server's stall limit, so the client gives up first.
  options_.timeout_ms = 300;
  EXPECT_EQ(Get(server_->Url("/stall")).error, HttpError::kTimeout);
  server_->Release();
}

}  // namespace
