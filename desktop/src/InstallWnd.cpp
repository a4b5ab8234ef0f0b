/*
 * Runs the modal dialog that follows an update download. InitWindow hooks the update manager's
 * progress callback and starts the download; each report travels through Report to the UI thread
 * and ends in ShowProgress, which alone touches the controls. The closed flag is shared by
 * ShowProgress and Notify, so only the first of completion and cancel sets the dialog's result.
 */
#include "InstallWnd.h"

#include <cstdio>

#include "DialogWnd.h"
#include "UpdateManager.h"
#include "common/logger.h"

using namespace DuiLib;

namespace {

// Reports reach a dialog by its handle, which is never reused: a late one finds nothing.
void Report(HWND hwnd, int percent) {
  if (!IsUiThread()) {
    PostTask([hwnd, percent] { Report(hwnd, percent); });
    return;
  }
  if (auto* dialog = dynamic_cast<CInstallWnd*>(GetWindowObject(hwnd))) dialog->ShowProgress(percent);
}

}  // namespace

void CInstallWnd::InitWindow() {
  if (CControlUI* bar = m_pm.FindControl("progressbar")) progressBar = static_cast<CProgressUI*>(bar->GetInterface("Progress"));
  progressText = m_pm.FindControl("progresstext");
  const HWND hwnd = GetHWND();
  // The callback is in place before the thread starts, so the first report has somewhere to go. It
  // captures the handle, not this, because the manager is shared and may outlive the dialog.
  manager_->SetProgressCallback([hwnd](int percent) { Report(hwnd, percent); });
  if (!manager_->StartDownloadThread()) Logger::GetInstance()->Write("Create download thread failed.\n");
}

void CInstallWnd::OnDownloadProgress(int percent) { Report(GetHWND(), percent); }

void CInstallWnd::ShowProgress(int percent) {
  // Reports still queued when the dialog was closed end here, as do those for a skin without the
  // two controls.
  if (closed || progressBar == nullptr || progressText == nullptr) return;
  // A download that ends without an installation stays on screen until the user closes it.
  if (percent == UpdateManager::kUpdateFailed || percent == UpdateManager::kPackageRefused) {
    progressText->SetText(percent == UpdateManager::kPackageRefused ? kRefusedText : kFailedText);
    return;
  }
  progressBar->SetValue(percent);
  char text[64];
  std::snprintf(text, sizeof text, "正在下载: %d%%", percent);
  progressText->SetText(text);
  if (percent >= 100) {
    closed = true;
    Close(kDownloaded);
  }
}

void CInstallWnd::Notify(TNotifyUI& msg) {
  const CDuiString name = ClickedControl(msg);
  // After a completed download the flag is set, so a late click cannot replace kDownloaded with
  // kCancelled.
  if ((name == "cancelbtn" || name == "exitbtn") && !closed) {
    manager_->StopDownload();
    closed = true;
    Close(kCancelled);
  }
  WindowImplBase::Notify(msg);
}

UINT RunInstallDialog(std::shared_ptr<UpdateManager> manager, HWND owner, int dpi, HWND center_over) {
  return RunDialog(new CInstallWnd(std::move(manager)), owner, "install", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW,
                   dpi, center_over);
}

UINT RunTopLevelInstallDialog(std::shared_ptr<UpdateManager> manager, int dpi) {
  return RunDialog(new CInstallWnd(std::move(manager)), nullptr, "安装进度", WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                   WS_EX_WINDOWEDGE, dpi);
}
