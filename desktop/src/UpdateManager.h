// The update check as the frame uses it: query the update service for this machine, compare
// the answer's version with ours, and keep the resulting update state for the dialogs.
//
// This one knows no update service yet: its query fails at once. Calls come from the frame's
// update-check thread; Cancel and GetUpdateState from any thread.
#pragma once

#include <atomic>
#include <string>

class UpdateManager {
 public:
  virtual ~UpdateManager() = default;

  // Runs the query for the machine identifier (empty when it may not be sent); true when an
  // answer was loaded. Returns early once Cancel was called.
  virtual bool LoadUpdateConfig(const std::string& device_id);
  // True when the loaded answer names a newer version; sets the update state (1 newer,
  // 2 mandatory).
  virtual bool CompareVersion();
  virtual int GetUpdateState() const { return update_state_; }
  // Makes a running or later query end at once.
  virtual void Cancel() { cancelled_ = true; }

 protected:
  std::atomic<bool> cancelled_{false};
  std::atomic<int> update_state_{0};
};
