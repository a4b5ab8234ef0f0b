// The download dialog of an accepted update: it starts the update manager's download and
// shows its progress ("progressbar", and "正在下载: N%" in "progresstext"). A report of
// 100 % or more closes it with 8; a download that ends without an installation shows
// kFailedText or kRefusedText in "progresstext" and leaves the dialog open; "cancelbtn" or
// "exitbtn" stops the download and closes it with 2. Once closed, it takes no more reports.
//
// Threading: UI thread, except OnDownloadProgress, which any thread may call (the download
// thread does): the report is posted to the UI thread and dropped there when the dialog is
// gone or closed.
#pragma once

#include <memory>

#include "duilib/UIlib.h"

class UpdateManager;

class CInstallWnd : public DuiLib::WindowImplBase {
 public:
  static constexpr DuiLib::UINT kDownloaded = 8;
  static constexpr DuiLib::UINT kCancelled = 2;
  static constexpr char kFailedText[] = "更新失败，请稍后重试";
  static constexpr char kRefusedText[] = "更新包未通过校验，未安装";

  explicit CInstallWnd(std::shared_ptr<UpdateManager> manager) : manager_(std::move(manager)) {}

  void OnDownloadProgress(int percent);
  // UI thread: shows one report.
  void ShowProgress(int percent);

 protected:
  const char* GetWindowClassName() const override { return "InstallWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "install_wnd.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  std::shared_ptr<UpdateManager> manager_;
  DuiLib::CProgressUI* progressBar = nullptr;
  DuiLib::CControlUI* progressText = nullptr;
  bool closed = false;
};

// Runs the download dialog modally, owned by owner (window "install") and centred over
// center_over (the owner when null); returns its result.
DuiLib::UINT RunInstallDialog(std::shared_ptr<UpdateManager> manager, DuiLib::HWND owner, int dpi,
                              DuiLib::HWND center_over = nullptr);
// Runs the download dialog modally as a top-level window titled "安装进度", centred on the
// screen, as the frame shows it after its update prompt; returns its result.
DuiLib::UINT RunTopLevelInstallDialog(std::shared_ptr<UpdateManager> manager, int dpi);
