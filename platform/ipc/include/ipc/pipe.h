// Message-mode pipes: a local socket (AF_UNIX, SOCK_SEQPACKET) in the runtime folder, so
// every write arrives as one whole message and message boundaries are kept.
//
// Names follow runtime_folder.h: "\\.\pipe\vantrapipe" is the socket file
// "vantrapipe.pipe". The server side knows each client's process, user and group
// (SO_PEERCRED, taken when the client connected); a client refuses a server that is neither
// its own user nor root, and a pipe path that is not a socket of one of them (a symbolic
// link, for one).
//
// Messages are non-empty: an empty write is refused, and reading zero bytes means the peer
// closed. A message longer than the reader's limit is read and dropped, and the read fails
// with kTooLarge.
//
// Thread safety:
// - PipeConnection and PipeListener: one thread at a time per object; different objects on
//   any threads at once.
// - PipeServer: its handler runs on the server's own thread, one message at a time, for all
//   clients, in order for each client; Start and the destructor may run on any thread
//   except the handler's. No client holds up the others.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/result.h"
#include "ipc/runtime_folder.h"

namespace vantra::ipc {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

inline constexpr size_t kDefaultMaxMessageBytes = 8192;

class PipeConnection {
 public:
  // Connects to the pipe's server, trying again while nobody listens (kNotFound) or the
  // server's queue is full (kBusy) until timeout_ms has passed; 0 tries once. On timeout the
  // last attempt's error is returned.
  static Result<PipeConnection> Connect(std::string_view name, int64_t timeout_ms,
                                        const RuntimeFolder& folder = RuntimeFolder::Default());

  PipeConnection(PipeConnection&& other) noexcept;
  PipeConnection& operator=(PipeConnection&& other) noexcept;
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;
  ~PipeConnection();

  // The other end: the client for a server's connection, the server for a client's.
  const PeerCredentials& peer() const { return peer_; }
  bool is_open() const { return fd_ >= 0; }

  // One whole message; kTimeout, kClosed, kTooLarge (more than max_bytes; the message is
  // dropped and the connection stays usable).
  Result<std::vector<uint8_t>> Read(int64_t timeout_ms,
                                    size_t max_bytes = kDefaultMaxMessageBytes);
  // Sends one whole message; kTimeout when the peer's queue stays full, kClosed when the
  // peer has gone, kTooLarge beyond what one message can hold.
  Result<void> Write(std::span<const uint8_t> message, int64_t timeout_ms);

  void Close();

 private:
  friend class PipeListener;
  friend class PipeServer;
  PipeConnection(int fd, PeerCredentials peer) : fd_(fd), peer_(peer) {}

  int fd_ = -1;
  PeerCredentials peer_;
};

class PipeListener {
 public:
  // Makes the socket file. A file left by a server that died is replaced; a live server on
  // the name gives kAlreadyExists, anything but a socket of ours or root's kUnsafeObject.
  static Result<PipeListener> Listen(std::string_view name,
                                     const RuntimeFolder& folder = RuntimeFolder::Default());

  PipeListener(PipeListener&& other) noexcept;
  PipeListener& operator=(PipeListener&& other) noexcept;
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;
  ~PipeListener();  // closes and removes the socket file (when it is still ours)

  Result<PipeConnection> Accept(int64_t timeout_ms);
  const std::string& path() const { return path_; }

 private:
  friend class PipeServer;
  PipeListener(int fd, std::string path, dev_t dev, ino_t ino)
      : fd_(fd), path_(std::move(path)), dev_(dev), ino_(ino) {}
  void Close();

  int fd_ = -1;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

struct PipeServerOptions {
  size_t max_message_bytes = kDefaultMaxMessageBytes;  // longer requests close the connection
  size_t max_clients = 255;       // a further client takes the place of the longest silent one
  int64_t reply_timeout_ms = 1000;  // a client that does not take its reply in time is dropped
};

// Serves any number of clients on one thread: every message read is handed to the handler
// with the sender's credentials; a returned value is written back as one message (an empty
// one writes nothing), std::nullopt closes that connection without an answer. A client that closes, sends too much, does
// not take a reply within reply_timeout_ms, or sends nothing for 5 s is disconnected; the
// others go on. A reply the client does not take at once waits without holding up the
// others, and that client's next message waits behind it. A handler that throws closes the
// connection of that message.
class PipeServer {
 public:
  using Handler = std::function<std::optional<std::vector<uint8_t>>(
      const PeerCredentials& peer, std::span<const uint8_t> message)>;

  static Result<std::unique_ptr<PipeServer>> Start(
      std::string_view name, Handler handler, PipeServerOptions options = {},
      const RuntimeFolder& folder = RuntimeFolder::Default());

  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  // Stops the thread, disconnects every client and removes the socket file.
  ~PipeServer();

  const std::string& path() const;

 private:
  struct State;
  explicit PipeServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vantra::ipc
