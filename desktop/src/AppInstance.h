// The single-instance lock of the desktop application and its wake-up message.
//
// The lock is a per-user thing, kept where no other user can reach it: in the user's own
// private folder ($XDG_RUNTIME_DIR when it is a folder of this user that nobody else may
// write, else $XDG_STATE_HOME/vantra or ~/.local/state/vantra, made 0700). There the first
// process holds an exclusive lock on "<name>.lock" (the kernel releases it when the process
// ends, even by a crash) and listens on the socket "<name>.sock". A second process finds the
// lock taken, connects to the socket and sends one wake-up record, which the first process
// hands to its wake handler (the frame posts it to its own UI thread). The name is made file-
// name safe (back and forward slashes become '_').
//
// Only records from a process of the same user (or root) are accepted, and only the message
// numbers the lock was told to accept; anything else is dropped. A refused peer is logged
// once per lock, so no outsider can grow the log.
//
// Threading: Acquire and the destructor run on one thread (the UI thread). A listener thread
// of the lock calls the wake handler; the handler must only post. SetWakeHandler may be
// called from any thread; records that arrive while no handler is set are dropped. The
// destructor wakes the listener and joins it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// Name of the single-instance mutex; the socket carries it after the abstract prefix.
inline constexpr char kAppInstanceMutexName[] = "Global\\{E31D50F2-5C0F-4FA3-BE72-860B38666145}";

class AppInstanceMutex {
 public:
  using WakeHandler = std::function<void(uint32_t message)>;

  enum class Outcome {
    kFirst = 1,     // the lock is ours
    kSecond,        // another process holds it; the wake-up was sent when it listens
    kFailed,        // the socket could not be made
  };

  // Takes the lock for the name in folder (empty: UserInstanceFolder()). On kFirst the
  // returned object holds it and listens for wake-up records whose message is
  // wake_message. On kSecond it sends wake_message to the holder and returns no object.
  // kFailed when the folder is not this user's private folder or the lock cannot be made.
  static std::unique_ptr<AppInstanceMutex> Acquire(std::string_view name, uint32_t wake_message,
                                                   Outcome* outcome, const std::string& folder = {});

  // The user's private folder for the lock (see above); empty when there is none.
  static std::string UserInstanceFolder();

  AppInstanceMutex(const AppInstanceMutex&) = delete;
  AppInstanceMutex& operator=(const AppInstanceMutex&) = delete;
  ~AppInstanceMutex();  // stops listening and releases the lock

  void SetWakeHandler(WakeHandler handler);

 private:
  AppInstanceMutex(int lock_fd, int socket_fd, int stop_fd, std::string socket_path, uint32_t accepted_message);
  void Listen();
  void Deliver(int connection);

  const int lock_fd_;
  const int socket_fd_;
  const int stop_fd_;
  const std::string socket_path_;
  const uint32_t accepted_message_;
  bool refusal_logged_ = false;  // listener thread only
  std::mutex handler_mutex_;
  WakeHandler handler_;
  std::thread listener_;
};
