#include "AppInstance.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/logger.h"

namespace {

// How long a connected peer may take to send its record.
constexpr int kRecordTimeoutMs = 1000;

bool MakeAddress(std::string_view name, sockaddr_un* address, socklen_t* length) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, then the name (not NUL-terminated).
  if (name.empty() || name.size() + 1 > sizeof address->sun_path) return false;
  std::memcpy(address->sun_path + 1, name.data(), name.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

void SendWake(const sockaddr_un& address, socklen_t length, uint32_t message) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A holder that is not listening yet has no window to wake: nothing is sent then.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    (void)::send(fd, &message, sizeof message, MSG_NOSIGNAL);
  }
  ::close(fd);
}

}  // namespace

std::unique_ptr<AppInstanceMutex> AppInstanceMutex::Acquire(std::string_view name, uint32_t wake_message,
                                                            Outcome* outcome) {
  *outcome = Outcome::kFailed;
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeAddress(name, &address, &length)) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EADDRINUSE) {
      *outcome = Outcome::kSecond;
      SendWake(address, length, wake_message);
    }
    return nullptr;
  }
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0 || ::listen(fd, 4) != 0) {
    if (stop_fd >= 0) ::close(stop_fd);
    ::close(fd);
    return nullptr;
  }
  *outcome = Outcome::kFirst;
  return std::unique_ptr<AppInstanceMutex>(new AppInstanceMutex(fd, stop_fd, wake_message));
}

AppInstanceMutex::AppInstanceMutex(int socket_fd, int stop_fd, uint32_t accepted_message)
    : socket_fd_(socket_fd), stop_fd_(stop_fd), accepted_message_(accepted_message) {
  listener_ = std::thread([this] { Listen(); });
}

AppInstanceMutex::~AppInstanceMutex() {
  const uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  if (listener_.joinable()) listener_.join();
  ::close(socket_fd_);
  ::close(stop_fd_);
}

void AppInstanceMutex::SetWakeHandler(WakeHandler handler) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  handler_ = std::move(handler);
}

void AppInstanceMutex::Listen() {
  for (;;) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {socket_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents == 0) continue;
    const int connection = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Deliver(connection);
    ::close(connection);
  }
}

void AppInstanceMutex::Deliver(int connection) {
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0) return;
  if (peer.uid != ::getuid() && peer.uid != 0) {
    Logger::GetInstance()->Write("wake-up from user %u refused.", static_cast<unsigned>(peer.uid));
    return;
  }
  // The peer gets a bounded time to send; the stop request still ends the wait at once.
  pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {connection, POLLIN, 0}};
  if (::poll(fds, 2, kRecordTimeoutMs) <= 0 || fds[0].revents != 0 || fds[1].revents == 0) return;
  uint32_t message = 0;
  if (::recv(connection, &message, sizeof message, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof message)) return;
  if (message != accepted_message_) return;
  std::lock_guard<std::mutex> lock(handler_mutex_);
  if (handler_) handler_(message);
}
