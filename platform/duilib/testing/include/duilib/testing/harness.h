// Test API of the window toolkit: drives windows the way a person does (clicks by control
// name, keys, combo selections, posted messages, tray clicks), runs the queue, moves a fake
// clock and renders windows to images. Uses the headless back end; UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "duilib/UIlib.h"

namespace DuiLib::testing {

// Sets up the headless back end with a fake clock at 0 ms and one 1920x1080 monitor at
// 96 DPI for the lifetime of the object; the destructor destroys every window left and
// restores the real clock. One at a time per process.
class HeadlessScope {
 public:
  HeadlessScope();
  ~HeadlessScope();
  HeadlessScope(const HeadlessScope&) = delete;
  HeadlessScope& operator=(const HeadlessScope&) = delete;
};

// Replaces the monitors GetMonitors reports.
void SetMonitors(const std::vector<MonitorInfo>& monitors);
// Sets where GetCursorPos says the pointer is.
void SetCursorPos(POINT pt);
// Whether a tray host shows the tray icons made from now on; none at the start, as on a
// desktop without one.
void SetTrayHost(bool present);

// Runs queued messages and tasks until the queue is empty (timers only fire through
// AdvanceClock). Returns the number dispatched; stops at WM_QUIT, which stays pending.
int RunUntilIdle();
// True when a WM_QUIT is pending (consumed by the call).
bool TakeQuit(int* exit_code = nullptr);
// Moves the fake clock forward, firing every timer that falls due, in time order, with the
// queue run after each one.
void AdvanceClock(uint64_t ms);
uint64_t Now();

// Clicks the visible, enabled control with this name in the window (a press and a release
// at its centre through the window's input path). False when there is no such control.
bool Click(HWND hwnd, const char* name);
// Finds a control by name in any live window; nullptr when none has it.
CControlUI* FindControlAnywhere(const char* name);
// Clicks the first visible, enabled control with this name in any live window (pages are
// child windows of their frame; this saves finding the right one).
bool ClickAnywhere(const char* name);
// Selects item index of the named combo through its drop-down, as a person would.
bool SelectComboItem(HWND hwnd, const char* combo_name, int index);
// Presses a key in the top-level window the window lies in, as the keyboard does: "Tab",
// "Shift+Tab", "Enter", "Space", "Escape", "Up", "Down", "Left", "Right", "Home", "End",
// "F4". False for another name or a gone window.
bool Key(HWND hwnd, const std::string& name);
// The control holding the keyboard focus in the window's tree, and whether its mark shows
// (focus from Tab); nullptr when none.
CControlUI* FocusedControl(HWND hwnd, bool* marked = nullptr);
// Presses and releases the left button at a client point of the window.
void ClickAt(HWND hwnd, POINT pt);
void Post(HWND hwnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
// Moves the window onto a monitor with another DPI: WM_DPICHANGED as the system sends it.
void SendDpiChanged(HWND hwnd, int dpi);

// Renders the window (and its child windows) to BGRA pixels, premultiplied alpha.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;           // width * height * 4
  uint32_t Pixel(int x, int y) const;  // 0xAARRGGBB
};
Image Render(HWND hwnd);
// Renders and writes a PNG; a relative path lands in ArtifactDir(). False on failure.
bool Snapshot(HWND hwnd, const std::string& path);
bool WritePng(const Image& image, const std::string& path);
// build/bin/artifacts/desktop/ beside the running test (created on demand).
std::string ArtifactDir();

// Text checks: how many characters of text no installed font can draw (they would show
// as boxes), and the family of the font pango picks for the text's first run.
int MissingGlyphs(const std::string& text, const TFontInfo& font);
std::string FontFamilyFor(const std::string& text, const TFontInfo& font);

// All top-level and child windows alive now.
std::vector<HWND> LiveWindows();

}  // namespace DuiLib::testing
