// Handle table of one session family and the handle checks of the exports.
//
// Handles are the family's session count, or the next larger number no session holds.
// One mutex serialises allocation; a reader-writer lock guards the table itself, so a
// lookup never sees a half-inserted record. Sessions are shared, so a record removed by
// Release stays alive until the last call that looked it up has returned.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "StatusCodes.h"
#include "VisionLog.h"

namespace qvlite {

template <typename Entry>
class SessionTable {
 public:
  // Inserts an empty record under the new handle.
  int64_t allocate(std::shared_ptr<Entry>& entry) {
    std::lock_guard<std::mutex> alloc(alloc_mutex_);
    std::unique_lock<std::shared_mutex> lock(table_mutex_);
    auto handle = static_cast<int64_t>(sessions_.size());
    while (sessions_.count(handle)) ++handle;
    entry = std::make_shared<Entry>();
    sessions_.emplace(handle, entry);
    return handle;
  }

  std::shared_ptr<Entry> find(int64_t handle) const {
    std::shared_lock<std::shared_mutex> lock(table_mutex_);
    auto it = sessions_.find(handle);
    return it == sessions_.end() ? nullptr : it->second;
  }

  // Every record, removed (the caller destroys them outside the lock).
  std::vector<std::shared_ptr<Entry>> removeAll() {
    std::unique_lock<std::shared_mutex> lock(table_mutex_);
    std::vector<std::shared_ptr<Entry>> entries;
    for (auto& [handle, entry] : sessions_) entries.push_back(std::move(entry));
    sessions_.clear();
    return entries;
  }

  // The removed record (the caller destroys it outside the lock).
  std::shared_ptr<Entry> remove(int64_t handle) {
    std::unique_lock<std::shared_mutex> lock(table_mutex_);
    auto it = sessions_.find(handle);
    if (it == sessions_.end()) return nullptr;
    auto entry = std::move(it->second);
    sessions_.erase(it);
    return entry;
  }

 private:
  std::mutex alloc_mutex_;
  mutable std::shared_mutex table_mutex_;
  std::map<int64_t, std::shared_ptr<Entry>> sessions_;
};

// The family-independent steps of the exports. An Entry has complete() and an atomic
// `ready` flag that the Init export sets once the set-up succeeded.

// The handle check, then `call` on the session; errors become -99.
template <typename Entry, typename Call>
int32_t withSession(SessionTable<Entry>& table, int64_t handle, Call&& call) {
  try {
    if (handle < 0) return kInvalidHandle;
    std::shared_ptr<Entry> entry = table.find(handle);
    if (!entry) return kInvalidHandle;
    if (!entry->complete()) return kHandleNotInitialized;
    return call(*entry);
  } catch (...) {
    return kUnexpectedException;
  }
}

// Sessions of a process-wide table still open when the process exits are released (their
// threads stopped and joined) by an exit handler. Called after the first set-up, which makes
// the process-wide services the sessions use (timing, log, networks), the handler runs before
// those are destroyed. A forked child that exits has no session threads to join: it leaves
// the sessions alone.
template <typename Entry>
void releaseAtExit(SessionTable<Entry>& table) {
  static const pid_t owner = ::getpid();
  static SessionTable<Entry>* const registered = [&] {
    std::atexit([] {
      if (::getpid() == owner) registered->removeAll();
    });
    return &table;
  }();
}

// Allocates a handle, runs `setup` outside the allocation lock and `start` after it; on a
// non-zero code the record goes, *handle = -1 and the code comes back.
template <typename Entry, typename Setup, typename Start>
int32_t initSession(SessionTable<Entry>& table, int64_t* handle, Setup&& setup, Start&& start) {
  if (handle == nullptr) return kUnexpectedException;
  std::shared_ptr<Entry> entry;
  int64_t h;
  try {
    h = table.allocate(entry);
  } catch (...) {
    *handle = -1;
    return kUnexpectedException;
  }
  *handle = h;
  int32_t rc;
  try {
    rc = setup(*entry);
    if (rc == kOk) start(*entry);
  } catch (...) {
    rc = kUnexpectedException;
  }
  if (rc != kOk) {
    table.remove(h);
    entry.reset();  // destroys whatever stages the set-up made
    *handle = -1;
    return rc;
  }
  entry->ready.store(true);
  return kOk;
}

// Logs `name`; unknown or negative handles give 0 and -1 in *handle; an incomplete
// session gives -2 and keeps *handle; otherwise `teardown`, removal, "<name> done".
template <typename Entry, typename Teardown>
int32_t releaseSession(SessionTable<Entry>& table, int64_t* handle, const char* name, Teardown&& teardown) {
  Logger::log(false, true, "%s", name);
  if (handle == nullptr) return kOk;
  if (*handle < 0) {
    *handle = -1;
    return kOk;
  }
  std::shared_ptr<Entry> entry = table.find(*handle);
  if (!entry) {
    *handle = -1;
    return kOk;
  }
  if (!entry->complete()) return kHandleNotInitialized;
  try {
    teardown(*entry);
  } catch (...) {
    // The record goes all the same; its destructor finishes the teardown.
  }
  table.remove(*handle);
  *handle = -1;
  Logger::log(false, true, "%s done", name);
  return kOk;
}

}  // namespace qvlite
