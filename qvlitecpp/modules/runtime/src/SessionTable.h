// Handle table of one session family.
//
// Handles are the family's session count, or the next larger number no session holds.
// One mutex serialises allocation; a reader-writer lock guards the table itself, so a
// lookup never sees a half-inserted record. Sessions are shared, so a record removed by
// Release stays alive until the last call that looked it up has returned.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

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

}  // namespace qvlite
