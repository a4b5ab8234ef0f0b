// The update check as the frame uses it: query the update service for this machine, compare
// the answer's version with ours, and keep the resulting update state for the dialogs.
//
// This one knows no update service yet: its query fails at once. Calls come from the frame's
// update-check thread; Cancel and GetUpdateState from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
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

  // The download the download dialog (CInstallWnd) drives, UI thread:
  // - SetProgressCallback: the callback gets the percent downloaded, from any thread; a
  //   report of 100 or more means the package is complete. Null drops it.
  // - StartDownloadThread: starts the download of the package named by the loaded answer;
  //   false when the thread could not start.
  // - StopDownload: ends a running download (its partial file is removed); no report comes
  //   after it returns.
  virtual void SetProgressCallback(std::function<void(int percent)> callback) {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    progress_ = std::move(callback);
  }
  virtual bool StartDownloadThread() { return false; }
  virtual void StopDownload() { SetProgressCallback(nullptr); }

 protected:
  // Hands one report to the progress callback (download thread).
  void ReportProgress(int percent) {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    if (progress_) progress_(percent);
  }

  std::atomic<bool> cancelled_{false};
  std::atomic<int> update_state_{0};
  std::mutex progress_mutex_;
  std::function<void(int percent)> progress_;
};
