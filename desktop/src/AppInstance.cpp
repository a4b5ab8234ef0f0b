#include "AppInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "common/logger.h"

namespace {

// How long a connected peer may take to send its record.
constexpr int kRecordTimeoutMs = 1000;

// A folder of this user that nobody else may write into, reached without a symbolic link.
bool IsPrivateFolder(const std::string& folder) {
  struct stat st {};
  return !folder.empty() && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 022) == 0;
}

// The name as one file name: separators become '_'.
std::string FileNameOf(std::string_view name) {
  std::string file(name);
  for (char& c : file) {
    if (c == '/' || c == '\\') c = '_';
  }
  return file;
}

bool MakeAddress(const std::string& path, sockaddr_un* address, socklen_t* length) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

void SendWake(const sockaddr_un& address, socklen_t length, uint32_t message) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A holder that is not listening yet has no window to wake: nothing is sent then. Only a
  // holder of this user (or root) hears which message is sent.
  ucred holder{};
  socklen_t holder_size = sizeof holder;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &holder, &holder_size) == 0 &&
      (holder.uid == ::geteuid() || holder.uid == 0)) {
    (void)::send(fd, &message, sizeof message, MSG_NOSIGNAL);
  }
  ::close(fd);
}

}  // namespace

std::string AppInstanceMutex::UserInstanceFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) return runtime;
  std::filesystem::path state;
  if (const char* xdg_state = std::getenv("XDG_STATE_HOME"); xdg_state != nullptr && xdg_state[0] == '/') {
    state = xdg_state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    state = std::filesystem::path(home) / ".local/state";
  } else {
    return {};
  }
  const std::string folder = (state / "vantra").string();
  std::error_code ignored;
  std::filesystem::create_directories(state, ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return IsPrivateFolder(folder) ? folder : std::string();
}

std::unique_ptr<AppInstanceMutex> AppInstanceMutex::Acquire(std::string_view name, uint32_t wake_message,
                                                            Outcome* outcome, const std::string& folder) {
  *outcome = Outcome::kFailed;
  const std::string where = folder.empty() ? UserInstanceFolder() : folder;
  if (name.empty() || !IsPrivateFolder(where)) return nullptr;
  const std::string base = where + "/" + FileNameOf(name);
  const std::string socket_path = base + ".sock";
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeAddress(socket_path, &address, &length)) return nullptr;

  const int lock_fd = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd < 0) return nullptr;
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    if (error == EWOULDBLOCK) {
      *outcome = Outcome::kSecond;
      SendWake(address, length, wake_message);
    }
    return nullptr;
  }
  // The lock is ours: a socket left by a holder that crashed goes.
  ::unlink(socket_path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0 || stop_fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
    if (stop_fd >= 0) ::close(stop_fd);
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return nullptr;
  }
  *outcome = Outcome::kFirst;
  return std::unique_ptr<AppInstanceMutex>(new AppInstanceMutex(lock_fd, fd, stop_fd, socket_path, wake_message));
}

AppInstanceMutex::AppInstanceMutex(int lock_fd, int socket_fd, int stop_fd, std::string socket_path,
                                   uint32_t accepted_message)
    : lock_fd_(lock_fd),
      socket_fd_(socket_fd),
      stop_fd_(stop_fd),
      socket_path_(std::move(socket_path)),
      accepted_message_(accepted_message) {
  listener_ = std::thread([this] { Listen(); });
}

AppInstanceMutex::~AppInstanceMutex() {
  const uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  if (listener_.joinable()) listener_.join();
  // The socket goes while the lock is still held, so it never removes a successor's.
  ::unlink(socket_path_.c_str());
  ::close(socket_fd_);
  ::close(stop_fd_);
  ::close(lock_fd_);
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
  if (peer.uid != ::geteuid() && peer.uid != 0) {
    // Once per lock: every further refusal is dropped without a trace, so no outsider can
    // grow the log by connecting.
    if (!refusal_logged_) {
      Logger::GetInstance()->Write("wake-up from user %u refused; later refusals are not logged.",
                                   static_cast<unsigned>(peer.uid));
      refusal_logged_ = true;
    }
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
