/*
 * Carries whole messages between local processes over Unix sequenced-packet sockets, at paths that
 * the runtime folder supplies. A listener binds such a path and yields one connection for each
 * client it accepts; the sockets do not block, so waiting is done by poll against an absolute
 * deadline. The server puts a listener, the handler and the client list into a State and works
 * them on one thread: a round polls, serves or flushes clients, drops the ended and the late, then
 * accepts. That thread alone touches the clients while it runs, so they need no lock. The server's
 * destructor signals wake_fd and joins the thread before the State is destroyed.
 */
#include "ipc/pipe.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "object_file.h"
#include "pipe_internal.h"

namespace vantra::ipc {
namespace {

using detail::Deadline;
using detail::FdGuard;

// An absent server offers nothing to poll on, so Connect tries again at this interval.
constexpr int64_t kConnectRetryMs = 10;

Result<sockaddr_un> Address(const std::string& path) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too: with the 108 bytes of sun_path on Linux, a path of 107
  // bytes passes and one of 108 is refused rather than cut to another name.
  if (path.size() >= sizeof(addr.sun_path)) return Error::kInvalidName;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// SOCK_SEQPACKET keeps message boundaries, on which Read and Write rely. SOCK_NONBLOCK lets
// connect and accept4 return at once, so that the deadline loops stay in control.
int NewSocket() { return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

int ConnectTo(int fd, const sockaddr_un& addr) {
  return connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
}

// The kernel records these credentials at connection time: a server sees who called connect, a
// client sees who called listen.
Result<PeerCredentials> PeerOf(int fd) {
  struct ucred cred = {};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return Failure{Error::kSystem, errno};
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

// 1 ready, 0 deadline passed, -errno on failure.
int WaitFd(int fd, short events, const Deadline& deadline) {
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int64_t ms = deadline.remaining_ms();
    int rc = poll(&p, 1, ms < 0 ? -1 : static_cast<int>(std::min<int64_t>(ms, 1 << 30)));
    // An error or hangup also counts as ready: the caller's next recv, send or accept4 then
    // reports what happened.
    if (rc > 0) return 1;
    // A wait cut to 1 << 30 ms (about 12 days) can end before the deadline, so zero from poll
    // alone does not mean a timeout.
    if (rc == 0) {
      if (deadline.passed()) return 0;
      continue;
    }
    // A signal only restarts the wait; the deadline is absolute, so interruptions do not lengthen
    // it.
    if (errno != EINTR) return -errno;
  }
}

Failure ConnectionFailure(int err) {
  if (err == EPIPE || err == ECONNRESET || err == ENOTCONN) return {Error::kClosed, err};
  if (err == EMSGSIZE || err == ENOBUFS) return {Error::kTooLarge, err};
  return {Error::kSystem, err};
}

// Expects the result of lstat, so that a symbolic link shows as a link and fails the socket test.
bool TrustedSocket(const struct stat& st) {
  return S_ISSOCK(st.st_mode) && detail::TrustedOwner(st.st_uid);
}

}  // namespace

// --- PipeConnection -------------------------------------------------------------------

Result<PipeConnection> PipeConnection::Connect(std::string_view name, int64_t timeout_ms,
                                               const RuntimeFolder& folder) {
  Result<std::string> path = folder.ObjectPath(name, ObjectKind::kPipe);
  if (!path) return path.failure();
  Result<sockaddr_un> addr = Address(*path);
  if (!addr) return addr.failure();

  Deadline deadline(timeout_ms);
  // The reason of the latest failed attempt is what the caller gets when time runs out: kNotFound
  // or kBusy, not kTimeout. The deadline is tested after an attempt, so a timeout of 0 still tries
  // once.
  Failure last{Error::kNotFound, ENOENT};
  for (;;) {
    struct stat st;
    if (lstat(path->c_str(), &st) == 0) {
      // connect() follows symbolic links: only a socket of ours or root's is tried.
      if (!TrustedSocket(st)) return Failure{Error::kUnsafeObject, 0};
      // Each attempt takes a fresh socket, since the state of one whose connect failed is
      // unspecified; the guard closes it before the pause.
      FdGuard fd(NewSocket());
      if (fd.get() < 0) return Failure{Error::kSystem, errno};
      if (ConnectTo(fd.get(), *addr) == 0) {
        // The file's owner was checked before connect, and the path could have changed since, so
        // the process at the other end is checked as well.
        Result<PeerCredentials> peer = PeerOf(fd.get());
        if (!peer) return peer.failure();
        if (!detail::TrustedOwner(peer->uid)) return Failure{Error::kUnsafeObject, 0};
        return PipeConnection(fd.release(), *peer);
      }
      int err = errno;
      // On a non-blocking Unix socket EAGAIN means that the listener's queue is full: the server
      // lives and may yet have room.
      if (err == EAGAIN) {
        last = {Error::kBusy, err};
      } else if (err == ECONNREFUSED || err == ENOENT) {
        last = {Error::kNotFound, err};
      } else {
        return Failure{Error::kSystem, err};
      }
    } else if (errno == ENOENT) {
      last = {Error::kNotFound, ENOENT};
    } else {
      return Failure{Error::kSystem, errno};
    }
    if (deadline.passed()) return last;
    // The last pause shrinks to what is left: with 4 ms remaining it sleeps 4, not 10, and one
    // more attempt follows. An infinite deadline reports -1 and must stay out of the minimum.
    int64_t pause = deadline.infinite() ? kConnectRetryMs
                                        : std::min(kConnectRetryMs, deadline.remaining_ms());
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
}

// The source is left with fd_ at -1, so its destructor closes nothing and its Read and Write
// return kClosed.
PipeConnection::PipeConnection(PipeConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), peer_(other.peer_) {}

PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    peer_ = other.peer_;
  }
  return *this;
}

PipeConnection::~PipeConnection() { Close(); }

void PipeConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Peeks at the next message's length, then receives into a buffer of exactly that size. Both steps
// must see the same message, so a connection needs one reader at a time. A timeout of 0 takes what
// is already there or returns kTimeout at once.
Result<std::vector<uint8_t>> PipeConnection::Read(int64_t timeout_ms, size_t max_bytes) {
  if (fd_ < 0) return Error::kClosed;
  Deadline deadline(timeout_ms);
  for (;;) {
    // With MSG_TRUNC a peek returns the whole length of the next message.
    ssize_t size = recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size > 0) {
      // Receiving one byte discards the rest of the packet, so the connection stays usable: with a
      // limit of 10, a 12-byte message gives kTooLarge and the next Read gets the message after
      // it.
      if (static_cast<size_t>(size) > max_bytes) {
        char first;
        recv(fd_, &first, 1, MSG_DONTWAIT);  // drops the whole message
        return Error::kTooLarge;
      }
      std::vector<uint8_t> message(static_cast<size_t>(size));
      ssize_t got = recv(fd_, message.data(), message.size(), MSG_DONTWAIT);
      if (got != size) return Failure{Error::kSystem, got < 0 ? errno : EIO};
      return message;
    }
    if (size == 0) return Error::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return ConnectionFailure(errno);
    int ready = WaitFd(fd_, POLLIN, deadline);
    if (ready == 0) return Error::kTimeout;
    if (ready < 0) return Failure{Error::kSystem, -ready};
  }
}

Result<void> PipeConnection::Write(std::span<const uint8_t> message, int64_t timeout_ms) {
  if (fd_ < 0) return Error::kClosed;
  // An empty packet would arrive as a receive of size 0, which Read takes for the end of the
  // connection.
  if (message.empty()) return Error::kInvalidArgument;
  Deadline deadline(timeout_ms);
  for (;;) {
    // MSG_NOSIGNAL turns a write to a departed peer into EPIPE, reported as kClosed, instead of a
    // SIGPIPE that would by default end the process.
    ssize_t sent = send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      // A sequenced packet goes out whole or not at all.
      if (static_cast<size_t>(sent) == message.size()) return {};
      return Failure{Error::kSystem, EIO};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return ConnectionFailure(errno);
    int ready = WaitFd(fd_, POLLOUT, deadline);
    if (ready == 0) return Error::kTimeout;
    if (ready < 0) return Failure{Error::kSystem, -ready};
  }
}

// --- PipeListener ---------------------------------------------------------------------

Result<PipeListener> PipeListener::Listen(std::string_view name, const RuntimeFolder& folder) {
  Result<std::string> path = folder.ObjectPath(name, ObjectKind::kPipe);
  if (!path) return path.failure();
  Result<sockaddr_un> addr = Address(*path);
  if (!addr) return addr.failure();

  FdGuard fd(NewSocket());
  if (fd.get() < 0) return Failure{Error::kSystem, errno};
  // Binds at most twice: the first EADDRINUSE leads to an attempt to clear the path, the second
  // ends the call.
  for (bool retried = false;; retried = true) {
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) break;
    if (errno != EADDRINUSE) return Failure{Error::kSystem, errno};
    struct stat st;
    if (lstat(path->c_str(), &st) != 0) {
      // The file vanished between bind and lstat, so the name may be free now.
      if (errno == ENOENT && !retried) continue;
      return Failure{Error::kSystem, errno};
    }
    // Somebody took the name again after the first try; what lies there now only decides which
    // error is returned.
    if (retried && !TrustedSocket(st)) return Failure{Error::kUnsafeObject, 0};
    if (retried) return Error::kAlreadyExists;
    if (!TrustedSocket(st)) {
      // Whatever others planted at the listener's path goes; a folder with what is in it.
      std::error_code ec;
      std::filesystem::remove_all(*path, ec);
      if (ec) return Failure{Error::kUnsafeObject, ec.value()};
      continue;
    }
    // A socket nobody listens on is what a dead server leaves behind.
    FdGuard probe(NewSocket());
    if (probe.get() < 0) return Failure{Error::kSystem, errno};
    // A full queue proves a live server just as a successful connect does. That server sees a
    // successful probe as a client that leaves without a message.
    if (ConnectTo(probe.get(), *addr) == 0 || errno == EAGAIN) return Error::kAlreadyExists;
    if (errno != ECONNREFUSED) return Failure{Error::kSystem, errno};
    // Only a refused connection leads here, so the socket file has no listener; bind needs the
    // name gone, as it does not reuse an existing file.
    unlink(path->c_str());
  }
  struct stat st;
  if (lstat(path->c_str(), &st) != 0) return Failure{Error::kSystem, errno};
  // Clients need write permission on the socket file; bind's mode went through the umask.
  chmod(path->c_str(), 0660);
  // The group write bit helps only if the group is the folder's. A uid of -1 keeps the owner, and
  // a failed change is tolerated.
  if (st.st_gid != folder.group()) {
    (void)!lchown(path->c_str(), static_cast<uid_t>(-1), folder.group());
  }
  // Built before listen so that a failure there removes the socket file through the destructor.
  // Until listen succeeds clients are refused, so none connects before the mode and group have
  // been dealt with.
  PipeListener listener(fd.release(), *path, st.st_dev, st.st_ino);
  if (listen(listener.fd_, SOMAXCONN) != 0) return Failure{Error::kSystem, errno};
  return listener;
}

PipeListener::PipeListener(PipeListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      dev_(other.dev_),
      ino_(other.ino_) {}

PipeListener& PipeListener::operator=(PipeListener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    dev_ = other.dev_;
    ino_ = other.ino_;
  }
  return *this;
}

PipeListener::~PipeListener() { Close(); }

void PipeListener::Close() {
  // A moved-from listener still has the old dev_ and ino_; this return keeps it from unlinking the
  // file that now belongs to the new owner.
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  // Only our own socket file goes: a later server may have replaced it.
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
    unlink(path_.c_str());
  }
}

Result<PipeConnection> PipeListener::Accept(int64_t timeout_ms) {
  if (fd_ < 0) return Error::kClosed;
  Deadline deadline(timeout_ms);
  for (;;) {
    // Linux does not pass the listener's non-blocking flag on to accepted sockets, so it is
    // requested here.
    FdGuard client(accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (client.get() >= 0) {
      Result<PeerCredentials> peer = PeerOf(client.get());
      if (!peer) return peer.failure();
      return PipeConnection(client.release(), *peer);
    }
    // ECONNABORTED concerns one client that gave up while queued; the next one may be fine.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN) return Failure{Error::kSystem, errno};
    int ready = WaitFd(fd_, POLLIN, deadline);
    if (ready == 0) return Error::kTimeout;
    if (ready < 0) return Failure{Error::kSystem, -ready};
  }
}

// --- PipeServer -----------------------------------------------------------------------

namespace {

constexpr size_t kAcceptsPerRound = 64;

// Atomic because server threads read it while another thread may set it. It is read at each
// deadline computation, but a poll already under way keeps its old timeout.
std::atomic<int64_t> g_idle_timeout_ms{detail::kPipeIdleTimeoutMs};

}  // namespace

void detail::SetPipeIdleTimeoutForTesting(int64_t timeout_ms) {
  g_idle_timeout_ms.store(timeout_ms < 0 ? kPipeIdleTimeoutMs : timeout_ms);
}

// No client can hold the server up: replies go out without waiting (one that does not fit
// waits for the client to read, and meanwhile nothing more is read from that client), a
// client that stays silent is dropped, and a full server drops its longest silent client to
// take a new one.
struct PipeServer::State {
  State(PipeListener l, Handler h, PipeServerOptions o, int wake)
      : listener(std::move(l)), handler(std::move(h)), options(o), wake_fd(wake) {}
  // By now the thread has been joined or was never started, so nothing polls wake_fd any more.
  ~State() { close(wake_fd); }

  // An empty reply means that the server awaits a message, under the idle limit; a non-empty one
  // that it waits to send, under the reply limit.
  struct Client {
    PipeConnection connection;
    std::vector<uint8_t> reply;  // not yet taken by the client
    int64_t since_ns = 0;        // last message, or when the reply began to wait
  };

  void Run();
  void AcceptWaiting(int64_t now_ns);
  bool Serve(Client& client, int64_t now_ns);
  bool SendReply(Client& client, int64_t now_ns);
  bool TimedOut(const Client& client, int64_t now_ns) const;
  // Inside State this name hides the Deadline class; the result is in nanoseconds of the monotonic
  // clock.
  int64_t Deadline(const Client& client) const;

  PipeListener listener;
  Handler handler;
  PipeServerOptions options;
  int wake_fd;
  std::vector<Client> clients;
  std::thread thread;
};

// -1 for none (a negative reply timeout never runs out).
int64_t PipeServer::State::Deadline(const Client& client) const {
  const int64_t limit_ms = client.reply.empty() ? g_idle_timeout_ms.load() : options.reply_timeout_ms;
  if (limit_ms < 0) return -1;
  // The cap keeps the product in range: 2^40 ms times 1000000 is about 1.1e18 ns, below the
  // int64_t maximum of about 9.2e18.
  return client.since_ns + std::min<int64_t>(limit_ms, int64_t{1} << 40) * 1000000;
}

bool PipeServer::State::TimedOut(const Client& client, int64_t now_ns) const {
  const int64_t deadline = Deadline(client);
  return deadline >= 0 && now_ns >= deadline;
}

void PipeServer::State::Run() {
  std::vector<struct pollfd> fds;
  std::vector<bool> drop;
  for (;;) {
    fds.clear();
    fds.push_back({wake_fd, POLLIN, 0});
    fds.push_back({listener.fd_, POLLIN, 0});
    // Slots 0 and 1 are the wake descriptor and the listener, so client k is at fds[2 + k]. The
    // client list must keep its order and length until the events are handled.
    const size_t polled = clients.size();
    int64_t next_deadline_ns = -1;
    for (const Client& c : clients) {
      fds.push_back({c.connection.fd_, static_cast<short>(c.reply.empty() ? POLLIN : POLLOUT), 0});
      const int64_t deadline = Deadline(c);
      if (deadline >= 0 && (next_deadline_ns < 0 || deadline < next_deadline_ns)) next_deadline_ns = deadline;
    }
    int timeout_ms = -1;
    if (next_deadline_ns >= 0) {
      // An overdue deadline becomes 0, as poll would take a negative value for no limit. Rounding
      // up, 1500000 ns to 2 ms, avoids waking early and spinning until the deadline.
      const int64_t left_ns = std::max<int64_t>(next_deadline_ns - detail::MonotonicNowNs(), 0);
      timeout_ms = static_cast<int>(std::min<int64_t>((left_ns + 999999) / 1000000, 1 << 30));
    }
    if (poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake event is never read, since one is enough to end the thread; replies still waiting
    // are given up.
    if (fds[0].revents != 0) return;

    const int64_t now = detail::MonotonicNowNs();
    drop.assign(polled, false);
    for (size_t k = 0; k < polled; ++k) {
      Client& c = clients[k];
      // Hangups and errors go the same way as data: the Read or Write inside reports them and the
      // client is dropped.
      if (fds[2 + k].revents != 0) drop[k] = c.reply.empty() ? !Serve(c, now) : !SendReply(c, now);
      if (!drop[k]) drop[k] = TimedOut(c, now);
    }
    // Erasing from the back keeps lower indices in step with drop: for 1 and 3, removing 3 first
    // leaves 1 in place.
    for (size_t k = polled; k-- > 0;) {
      if (drop[k]) clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(k));
    }
    // Accepting comes last, so places freed in this round are used before anyone is evicted.
    if ((fds[1].revents & POLLIN) != 0) AcceptWaiting(now);
  }
}

// A bounded number per round, so that a flood of connections cannot keep the clients
// already there from being served.
void PipeServer::State::AcceptWaiting(int64_t now_ns) {
  for (size_t taken = 0; taken < kAcceptsPerRound; ++taken) {
    Result<PipeConnection> connection = listener.Accept(0);
    // Connections left in the queue make the next poll return at once.
    if (!connection) return;
    if (clients.size() >= options.max_clients) {
      // Start refuses max_clients of 0, so a full list has an element to erase. With since_ns of
      // 100 and 300 the client at 100 goes, even if it has a reply waiting.
      auto longest_silent = std::min_element(clients.begin(), clients.end(), [](const Client& a, const Client& b) {
        return a.since_ns < b.since_ns;
      });
      clients.erase(longest_silent);
    }
    clients.push_back(Client{std::move(*connection), {}, now_ns});
  }
}

// False when the connection ends.
bool PipeServer::State::Serve(Client& client, int64_t now_ns) {
  Result<std::vector<uint8_t>> message = client.connection.Read(0, options.max_message_bytes);
  // kTimeout means that no message was there after all, and the client stays; a closed connection
  // or an oversized message ends it.
  if (!message) return message.error() == Error::kTimeout;
  client.since_ns = now_ns;
  std::optional<std::vector<uint8_t>> reply;
  // An exception leaving the thread's function would terminate the process, so it costs only this
  // client its connection.
  try {
    reply = handler(client.connection.peer(), *message);
  } catch (const std::exception&) {
    return false;
  } catch (...) {
    return false;
  }
  // No value from the handler ends the connection; an empty reply keeps it and sends nothing.
  if (!reply) return false;
  if (reply->empty()) return true;
  client.reply = std::move(*reply);
  // The reply's time starts when the handler is done: a slow command is not the client's.
  client.since_ns = detail::MonotonicNowNs();
  return SendReply(client, client.since_ns);
}

// False when the connection ends; a reply that does not fit yet stays for the next round.
bool PipeServer::State::SendReply(Client& client, int64_t now_ns) {
  // A packet is sent whole or not at all, so after kTimeout the untouched reply can be tried again
  // when the socket is writable.
  Result<void> sent = client.connection.Write(client.reply, 0);
  if (sent.ok()) {
    client.reply.clear();
    client.since_ns = now_ns;
    return true;
  }
  return sent.error() == Error::kTimeout;
}

Result<std::unique_ptr<PipeServer>> PipeServer::Start(std::string_view name, Handler handler,
                                                      PipeServerOptions options,
                                                      const RuntimeFolder& folder) {
  if (!handler || options.max_clients == 0 || options.max_message_bytes == 0) {
    return Error::kInvalidArgument;
  }
  // Listening starts on the caller's thread, so its failure is returned here and clients can
  // connect as soon as Start succeeds.
  Result<PipeListener> listener = PipeListener::Listen(name, folder);
  if (!listener) return listener.failure();
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return Failure{Error::kSystem, errno};
  auto state = std::make_unique<State>(std::move(*listener), std::move(handler), options, wake);
  try {
    // The thread keeps a raw pointer to the State, which stays valid because moving the unique_ptr
    // does not move the object.
    state->thread = std::thread(&State::Run, state.get());
  } catch (const std::system_error& e) {
    // Destroying the State here also closes the listener and removes its socket file.
    return Failure{Error::kSystem, e.code().value()};
  }
  return std::unique_ptr<PipeServer>(new PipeServer(std::move(state)));
}

PipeServer::PipeServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The join waits for a handler that is still running, so the server must not be destroyed from its
// own handler.
PipeServer::~PipeServer() {
  uint64_t one = 1;
  (void)!write(state_->wake_fd, &one, sizeof(one));
  if (state_->thread.joinable()) state_->thread.join();
}

const std::string& PipeServer::path() const { return state_->listener.path(); }

}  // namespace vantra::ipc
