// The update manager: asks the update service whether a newer version exists, and when the
// user agrees downloads the offered package, checks its SHA-256 digest and its signature,
// unpacks it, starts the installer it declares and ends the program.
//
// The update host comes from root's configuration only: "[server] updatehost=" in
// /etc/vantra/update.ini on an installed system (the package's conffile), else in
// "update.ini" beside the executable (a development run). The file must be a regular file
// owned by root (beside the executable: root or this user) that neither its group nor others
// may write; anything else counts as no host. The shared settings file, which every member of
// group vantra writes, never names the host: whoever sets it would choose what the others'
// desktops fetch and run, and where their machine identifier goes.
//
// The query goes to https://<update host>/ota-server/firmware/query/for-text-desc?... (no
// host: no query). The answer is an XML document whose root holds "firmware" elements with
// "name", "level", "downloadurl" and "md5" (a SHA-256 digest in hexadecimal). The package is
// a zip file holding the installer under the fixed name kInstallerName at its top; it is
// downloaded into a fresh private folder, hashed while it arrives, and its signature envelope
// is fetched from the package's address with ".sig" appended (UpdateSignature.h). Only when
// the digest matches the answer, the signature verifies against the installed key, and the
// version it signs is the one the answer offered and newer than this program's is the
// package unpacked and its installer run: a package signed for an older version cannot be
// offered again under a newer name. The installer starts with no arguments, in a session
// of its own, and the program then ends with exit code 0.
//
// Threading: one process-wide instance (GetInstance). The query runs on the frame's
// update-check thread; the download on a thread the manager owns, started by the download
// dialog. GetUpdateState, Cancel, SetProgressCallback, StartDownloadThread and StopDownload
// may be called from any thread. The progress callback runs on the download thread and must only
// post to the user-interface thread; once StopDownload or SetProgressCallback returns, the
// callback it replaced is never called again.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct UpdateOptions {
  std::string host;         // tests: this host; empty: the one config_path names
  std::string config_path;  // empty: UpdateManager::DefaultConfigPath()
  std::string key_path;     // the signing key; empty: "update_key.pem" beside the executable
  std::string ca_file;      // tests: trust only this CA file instead of the system's store
  // Folder under which the private download folder is made; empty: the temporary folder.
  std::string work_root;
  uint64_t max_package_bytes = uint64_t{512} << 20;
  uint64_t max_unpacked_bytes = uint64_t{2} << 30;
  // The whole package download, connection to last byte: 512 MiB at about 1 MiB/s.
  int download_timeout_ms = 10 * 60 * 1000;
  // Ends the process after the installer started; empty: _exit.
  std::function<void(int code)> exit_process;
};

class UpdateManager {
 public:
  // The installer's name inside the package.
  static constexpr char kInstallerName[] = "setup";
  // The version this program reports to the update service, and the one it compares with.
  static constexpr char kReportedVersion[] = "QV-Vantra_S023001_230425_PRC";
  static constexpr char kCurrentVersion[] = "QV-Vantra_S023019_240116_PRC";
  static constexpr int kMandatoryLevel = 5;
  // Progress reports that end a download without an installation (never after a stop).
  // The download, the signature's fetch, the installed key, unpacking or the installer failed.
  static constexpr int kUpdateFailed = -1;
  // The package's digest, its signature or the version the signature names is refused.
  static constexpr int kPackageRefused = -2;
  static constexpr char kSystemConfigPath[] = "/etc/vantra/update.ini";

  // /etc/vantra/update.ini when anything is at that path, else "update.ini" beside the
  // executable.
  static std::string DefaultConfigPath();
  // The update host root's configuration file at path names; empty when there is none or the
  // file is refused (the reason is logged). system: the file must be root's.
  static std::string ReadConfiguredHost(const std::string& path, bool system);

  // The process's manager, made on first use.
  static std::shared_ptr<UpdateManager> GetInstance();

  explicit UpdateManager(UpdateOptions options = {});
  // Stops a running download and waits for its thread.
  virtual ~UpdateManager();
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  // Queries the update service of the configured host for the machine identifier (empty
  // when the user has not consented to statistics); true when an answer was loaded.
  virtual bool LoadUpdateConfig(const std::string& device_id);
  // True when the loaded answer offers a version newer than kCurrentVersion (IsNewerVersion);
  // then sets the update state (1 newer, 2 mandatory).
  virtual bool CompareVersion();
  // True when version (at most 31 characters, "_"-separated fields: product, build, date,
  // ...) is newer than kCurrentVersion: a higher build (the last 3 digits of the second
  // field), or the same build and a later date (the last 6 digits of the third).
  static bool IsNewerVersion(const std::string& version);
  // True when an update host is configured that a query can go to.
  virtual bool IsCheckConfigured() const;
  // 0 none, 1 a newer version, 2 a mandatory update.
  virtual int GetUpdateState() const { return update_state_; }
  // Makes a running or later query end at once.
  virtual void Cancel() { cancelled_ = true; }

  // The query address for a host and a machine identifier (at most 511 characters).
  static std::string QueryAddress(const std::string& host, const std::string& device_id);
  // Fetches the answer at address and parses it; true when it was loaded.
  bool QueryUpdate(const std::string& address);
  // Loads the offer from the body of an answer: UTF-8 text, cut after its first
  // "</firmwareupdate>" (an answer without one offers nothing), logged, then parsed.
  bool LoadAnswer(std::string body);
  // Loads the offer from an answer's text; false when it is no XML document.
  bool ParseUpdateXml(const std::string& text);
  // The value of the last n of the first (at most 10) characters of text, read as a C
  // integer conversion does; 0 for a null, empty or shorter text.
  static int VersionFieldToInt(const char* text, int n);

  // The download, as the download dialog (CInstallWnd) drives it:
  // - SetProgressCallback: the callback gets the percent of the package received, at most
  //   99 until the package has passed its checks and the installer started (then 100), or
  //   kUpdateFailed or kPackageRefused when the download ends without an installation; null
  //   drops it.
  // - StartDownloadThread: starts the download of the package the loaded answer names;
  //   false when a download is still running or the thread cannot be started.
  // - StopDownload: stops a running download: nothing is installed, the partial package is
  //   deleted, the progress callback is dropped. Returns without waiting for the thread.
  virtual void SetProgressCallback(std::function<void(int percent)> callback);
  virtual bool StartDownloadThread();
  virtual void StopDownload();
  // Waits at most timeout_ms for the download thread to end; true when it has.
  bool WaitDownloadEnd(int timeout_ms);

  // The loaded offer.
  std::string firmware_name() const;
  std::string download_url() const;
  std::string expected_digest() const;
  int level() const;
  std::string package_file_name() const;

 protected:
  // Hands one report to the progress callback (download thread).
  void ReportProgress(int percent);

  std::atomic<bool> cancelled_{false};
  std::atomic<int> update_state_{0};
  std::mutex progress_mutex_;
  std::function<void(int percent)> progress_;

 private:
  // The configured host: the options', else the configuration file's.
  std::string ConfiguredHost() const;
  enum class PackageCheck { kPassed = 1, kRefused, kFailed };
  // Whether the signature envelope at address + ".sig" verifies for a package with digest
  // and names offered_version, which is newer than this program's; kFailed when the envelope
  // or the installed key cannot be read.
  PackageCheck CheckSignature(const std::string& address, const std::string& offered_version,
                              const std::array<uint8_t, 32>& digest);
  static void DownloadThreadProc(UpdateManager* manager);
  void DownloadAndInstall(const std::string& address, const std::string& offered_version);
  // Unpacks every entry of package into folder; false at the first entry that cannot be
  // read or written, or whose name is refused.
  bool UnzipPackage(const std::string& package, const std::string& folder);
  bool DigestMatches(const std::string& actual_hex) const;
  void OnBytesReceived(uint64_t bytes, int64_t total);
  bool RunInstaller(const std::string& path);
  void SetThreadDone();

  UpdateOptions options_;
  mutable std::mutex offer_mutex_;
  std::string firmware_name_;
  std::string download_url_;
  int level_ = 0;
  std::string expected_digest_;
  std::string package_file_name_;
  std::atomic<uint64_t> received_{0};

  std::mutex thread_mutex_;
  std::thread download_thread_;
  std::atomic<bool> downloading_{false};
  std::atomic<bool> stop_download_{false};
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  bool thread_done_ = true;  // under done_mutex_
};
