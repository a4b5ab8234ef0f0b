/*
 * Makes throwaway certificates with the openssl program and runs a small TLS server on a thread of
 * its own for the HTTP tests. The constructor loads a certificate, takes a free loopback port and
 * starts Serve, which accepts one connection at a time and passes it to Answer. The test thread
 * and the server thread share the routes, the request log and the stall flags, all under mutex_,
 * with changed_ signalling the flags. The destructor sets stopping_ and writes to an eventfd, so
 * the thread leaves whichever wait it is in before its descriptors are closed.
 */
#include "platform/wininet/testing/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/os/os.h"

namespace vantra::wininet::testing {

namespace {

// Applies to each single receive or send on a connection, not to the whole exchange.
constexpr int kIoTimeoutS = 5;
// After this long without Release() a stalled reply goes on by itself, so a forgotten Release()
// can't hang a test.
constexpr auto kStallBound = std::chrono::seconds(20);
// Checked before each read, so a head may pass it by at most one 4096-byte buffer.
constexpr size_t kMaxHead = 16 * 1024;

// Output is printed only on failure, to show in the test log why no certificates were made.
bool Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const os::CapturedRun run = os::RunHidden(argv, 30000, 64 * 1024);
  if (run.exit_status != 0) std::fprintf(stderr, "openssl failed: %s\n", run.output.c_str());
  return run.exit_status == 0;
}

// A P-256 key and a certificate request for subject CN=name.
bool Request(const std::string& key, const std::string& csr, const std::string& name) {
  return Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                  "-out", csr, "-subj", "/CN=" + name});
}

// Needs ca.pem and ca.key in folder, so the CA has to be made first. The extensions come from a
// file written here, not from the request. That stream is a temporary, closed at the end of its
// statement, so the text is on disk before openssl reads it.
bool SignedByCa(const std::string& folder, const std::string& csr, const std::string& cert, const std::string& san) {
  const std::string ext = cert + ".ext";
  std::ofstream(ext) << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" << san << "\n";
  return Openssl({"x509", "-req", "-in", csr, "-CA", folder + "/ca.pem", "-CAkey", folder + "/ca.key",
                  "-CAcreateserial", "-days", "2", "-out", cert, "-extfile", ext});
}

// SSL_write takes an int size, so data goes out in pieces of at most 16384 bytes, the largest
// plaintext of one TLS record. False means the connection failed or timed out and the rest was not
// sent.
bool SendAll(SSL* ssl, const char* data, size_t size) {
  while (size > 0) {
    const int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 16384)));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The paths are filled in whatever happens; only ok tells whether the files exist. The steps are
// chained with &&, so the first failure skips the rest, and the CA comes first because both
// SignedByCa calls use its key.
TestPki MakeTestPki(const std::string& folder) {
  TestPki pki;
  const std::string f = folder + "/";
  pki.ca_file = f + "ca.pem";
  pki.server_cert = f + "server.pem";
  pki.server_key = f + "server.key";
  pki.wrong_host_cert = f + "wrong_host.pem";
  pki.wrong_host_key = f + "wrong_host.key";
  pki.untrusted_cert = f + "untrusted.pem";
  pki.untrusted_key = f + "untrusted.key";
  const std::string ip_san = "IP:127.0.0.1,DNS:localhost";
  pki.ok = Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    f + "ca.key", "-out", pki.ca_file, "-days", "2", "-subj", "/CN=Vantra Test CA", "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
           Request(pki.server_key, f + "server.csr", "127.0.0.1") &&
           SignedByCa(folder, f + "server.csr", pki.server_cert, ip_san) &&
           Request(pki.wrong_host_key, f + "wrong_host.csr", "other.invalid") &&
           SignedByCa(folder, f + "wrong_host.csr", pki.wrong_host_cert, "DNS:other.invalid") &&
           Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    pki.untrusted_key, "-out", pki.untrusted_cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=" + ip_san});
  return pki;
}

const TestPki& SharedTestPki() {
  struct Folder {
    Folder() {
      // mkdtemp replaces the six X characters in place, so path holds the real folder name
      // afterwards. An empty path marks failure.
      path = (std::filesystem::temp_directory_path() / "vantra-pki-XXXXXX").string();
      if (mkdtemp(path.data()) == nullptr) path.clear();
    }
    ~Folder() {
      // With an error code remove_all reports failure without throwing, which matters in a
      // destructor.
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };
  // Must stay ahead of pki, which reads folder.path when it is initialised. If no folder could be
  // made, pki keeps ok == false and the tests' check on it fails.
  static const Folder folder;
  static const TestPki pki = folder.path.empty() ? TestPki() : MakeTestPki(folder.path);
  return pki;
}

// Any failing step returns early with port_ still 0, so ok() is false and no thread runs. The
// destructor copes with each such partly built state.
HttpsServer::HttpsServer(const std::string& cert_file, const std::string& key_file) {
  // A client that hangs up mid-reply must not end the test program.
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ctx_ = ctx;
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays zero, which lets the system choose a free port; getsockname then writes the
  // chosen one back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 8) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    return;
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) return;
  // Every member that Serve uses is set before the thread starts, so those need no lock.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

// Two signals are needed: stopping_ ends a wait at a stall point, and the eventfd ends the poll in
// Serve. Joining comes before closing, so the thread never uses a closed descriptor or a freed
// context. A connection in the middle of a read or send can delay the join until its socket
// timeout.
HttpsServer::~HttpsServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) close(wake_fd_);
  if (listen_fd_ >= 0) close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::Route(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(reply);
}

std::vector<std::string> HttpsServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Tests a flag, not an event, so a stall that began before this call is seen as well.
bool HttpsServer::WaitStalled(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return stalled_; });
}

// released_ stays set until a stall uses it up. Called with no reply stalled, it makes the next
// stall end at once.
void HttpsServer::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void HttpsServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // Checked before accepting, so a stop request wins over waiting connections.
    if (fds[1].revents != 0) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Set before the handshake, so a client that connects and stays silent can't block the only
    // server thread for good.
    const timeval timeout{kIoTimeoutS, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    // A client that rejects the certificate normally fails here, so its request never reaches
    // Requests().
    if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
      Answer(ssl);
      SSL_shutdown(ssl);
    }
    // OpenSSL's error queue belongs to the thread, which goes on to serve further connections, so
    // leftovers are dropped.
    ERR_clear_error();
    SSL_free(ssl);
    // SSL_free leaves a descriptor given by SSL_set_fd open, so it is closed separately.
    close(fd);
  }
}

void HttpsServer::Answer(void* handle) {
  SSL* ssl = static_cast<SSL*>(handle);
  std::string head;
  char buffer[4096];
  // Searches the whole head each time, because the blank line may be split between two reads.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  // "GET <target> HTTP/1.x"
  const size_t first = head.find(' '), second = head.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return;
  // For "GET /file?x=1 HTTP/1.1" first is 3 and second is 13, giving the 9 characters "/file?x=1".
  const std::string target = head.substr(first + 1, second - first - 1);
  // The reply is copied under the lock, so Route() can replace the entry while this one is being
  // sent or is stalled.
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(target);
    const auto route = routes_.find(target.substr(0, target.find('?')));
    if (route != routes_.end()) {
      reply = route->second;
    } else {
      reply.status = 404;
      reply.body = "not found";
    }
  }
  if (!reply.raw.empty()) {
    SendAll(ssl, reply.raw.data(), reply.raw.size());
    return;
  }
  std::string out =
      (reply.status_line.empty() ? "HTTP/1.0 " + std::to_string(reply.status) + " Test" : reply.status_line) + "\r\n";
  if (reply.content_length != -1) {
    const int64_t length = reply.content_length == -2 ? static_cast<int64_t>(reply.body.size()) : reply.content_length;
    out += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  out += reply.extra_headers + "\r\n";
  // With a body of 100000 and stall_after 20000, 20000 bytes go out with the headers and 80000
  // after the stall. The default SIZE_MAX sends everything at once.
  const size_t first_part = std::min(reply.stall_after, reply.body.size());
  out.append(reply.body, 0, first_part);
  if (!SendAll(ssl, out.data(), out.size())) return;
  if (first_part == reply.body.size()) return;

  std::unique_lock<std::mutex> lock(mutex_);
  // Set only after the first part was written, so a test that returns from WaitStalled knows those
  // bytes are on their way.
  stalled_ = true;
  changed_.notify_all();
  // Releases the mutex while waiting. The rest of the body is sent whether the wait ended by
  // Release(), by shutdown or by the time limit.
  changed_.wait_for(lock, kStallBound, [this] { return released_ || stopping_; });
  stalled_ = false;
  // Cleared so that the next stalling reply waits for a Release() of its own.
  released_ = false;
  lock.unlock();
  SendAll(ssl, reply.body.data() + first_part, reply.body.size() - first_part);
}

}  // namespace vantra::wininet::testing
