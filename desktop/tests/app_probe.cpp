// The application's start-up run headless with test doubles, for the tests that need whole
// processes (single instance, planted library, restart). Configured by its environment,
// since a restarted copy gets no arguments:
//   VANTRA_PROBE_DIR   folder for the log, the settings and "events.txt"
//   VANTRA_PROBE_MODE  "wait": quit once the preview is started (by a second instance);
//                      "dpi": accept a display-scaling restart at once;
//                      "guard": close the planted-library notice as the window system would.
// A copy started by a restart (the folder holds "restarting") notes "restarted" and quits.
#include <cstdlib>
#include <fstream>
#include <string>

#include "AppMain.h"
#include "AppMessages.h"
#include "MainWnd.h"
#include "common/logger.h"
#include "duilib/testing/harness.h"

using namespace DuiLib;
namespace ui_test = DuiLib::testing;

namespace {

std::string g_dir;

void Note(const std::string& event) { std::ofstream(g_dir + "/events.txt", std::ios::app) << event << "\n"; }

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

class NotingMainWnd : public CMainWnd {
 public:
  ~NotingMainWnd() override { Note("page destroyed"); }
  void StartPreview() override {
    Note("start");
    PostQuitMessage(0);
  }
  void StopPreview() override {}
};

}  // namespace

int main() {
  const char* dir = std::getenv("VANTRA_PROBE_DIR");
  const char* mode_env = std::getenv("VANTRA_PROBE_MODE");
  if (dir == nullptr || mode_env == nullptr) return 2;
  g_dir = dir;
  const std::string mode = mode_env;
  LoggerOptions log = LoggerOptions::Desktop();
  log.folder = g_dir;
  Logger::Configure(log);

  AppOptions options;
  options.instance_name = "vantra-test";
  options.instance_folder = g_dir;
  options.backend = Backend::kHeadless;
  options.services.settings_path = g_dir + "/vantra.ini";
  options.services.stop_camera_service = [] { Note("service stopped"); };
  options.services.make_main_page = [] { return new NotingMainWnd(); };
  options.services.device_id = [] { return std::string(); };

  if (Exists(g_dir + "/restarting")) {
    options.on_frame_created = [](CFrameWnd*) {
      Note("restarted");
      PostQuitMessage(0);
    };
    return wWinMain(options);
  }
  if (mode == "wait") {
    options.on_frame_created = [](CFrameWnd*) { Note("ready"); };
  } else if (mode == "dpi") {
    options.on_frame_created = [](CFrameWnd* frame) {
      std::ofstream(g_dir + "/restarting") << "1\n";
      PostMessage(frame->GetHWND(), WM_DPICHANGED, MakeWParam(144, 144), 0);
      PostTask([] {
        const HWND prompt = FindWindow("MsgWnd", nullptr);
        Note(prompt != nullptr && ui_test::Click(prompt, "known_btn") ? "accepted" : "no prompt");
      });
    };
  } else if (mode == "guard") {
    InitToolkit(Backend::kHeadless);
    // Runs inside the notice's modal loop.
    PostTask([] {
      const HWND notice = FindWindow("MsgWnd", nullptr);
      Note(notice != nullptr && PostMessage(notice, WM_CLOSE, 0) ? "notice closed" : "no notice");
    });
  } else {
    return 2;
  }
  const int result = wWinMain(options);
  Note("exit");
  return result;
}
