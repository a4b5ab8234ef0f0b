// Results of the inter-process calls: a value, or an error code with the system's errno.
// No call of this library throws; a Result tells what went wrong.
//
// Thread safety: a Result is a plain value.
#pragma once

#include <optional>
#include <utility>

namespace vantra::ipc {

enum class Error {
  kInvalidName = 1,   // empty, holds '\' or NUL after its prefix, or too long for a path
  kInvalidArgument,   // a size, count or message the call cannot take
  kNoRuntimeFolder,   // the runtime folder is unknown or cannot be made
  kNotFound,          // no live object of that name; no server on that pipe
  kAlreadyExists,     // another server listens on that pipe
  kUnsafeObject,      // a symbolic link, another kind of file, or a file of another user
  kWrongFormat,       // the file does not hold an object of the expected kind
  kBusy,              // the pipe accepts no more clients; another maker of the object holds it up
  kTimeout,           // the time given ran out
  kClosed,            // the peer closed the connection
  kTooLarge,          // a message beyond the limit
  kSystem,            // another failure of a system call; sys_errno() says which
};

// A short English text for logs, e.g. "not found".
const char* ErrorText(Error error);

struct Failure {
  Error error = Error::kSystem;
  int sys_errno = 0;  // errno of the failed system call; 0 when none failed
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Failure failure) : failure_(failure) {}  // NOLINT
  Result(Error error, int sys_errno = 0) : failure_{error, sys_errno} {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The value; like std::optional, value() throws std::bad_optional_access on a failure and
  // the operators must only be used after ok().
  T& value() & { return value_.value(); }
  const T& value() const& { return value_.value(); }
  T&& value() && { return std::move(value_).value(); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

  // Meaningful only when !ok().
  Failure failure() const { return failure_; }
  Error error() const { return failure_.error; }
  int sys_errno() const { return failure_.sys_errno; }

 private:
  std::optional<T> value_;
  Failure failure_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(failure) {}  // NOLINT
  Result(Error error, int sys_errno = 0) : failure_(Failure{error, sys_errno}) {}  // NOLINT

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  Failure failure() const { return failure_.value_or(Failure{}); }
  Error error() const { return failure().error; }
  int sys_errno() const { return failure().sys_errno; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace vantra::ipc
