// The single-instance lock of the desktop application and its wake-up message.
//
// The lock is an abstract Unix socket named after the instance mutex's name: binding it
// succeeds for the first process only, and the kernel releases it when that process ends,
// even by a crash. A second process connects to it and sends one wake-up record, which the
// first process hands to its wake handler (the frame posts it to its own UI thread).
//
// Only records from a process of the same user (or root) are accepted, and only the message
// numbers the lock was told to accept; anything else is dropped.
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

  // Binds the lock for the name. On kFirst the returned object holds it and listens for
  // wake-up records whose message is accepted_message. On kSecond it sends wake_message to
  // the holder and returns no object.
  static std::unique_ptr<AppInstanceMutex> Acquire(std::string_view name, uint32_t wake_message,
                                                   Outcome* outcome);

  AppInstanceMutex(const AppInstanceMutex&) = delete;
  AppInstanceMutex& operator=(const AppInstanceMutex&) = delete;
  ~AppInstanceMutex();  // stops listening and releases the lock

  void SetWakeHandler(WakeHandler handler);

 private:
  AppInstanceMutex(int socket_fd, int stop_fd, uint32_t accepted_message);
  void Listen();
  void Deliver(int connection);

  const int socket_fd_;
  const int stop_fd_;
  const uint32_t accepted_message_;
  std::mutex handler_mutex_;
  WakeHandler handler_;
  std::thread listener_;
};
