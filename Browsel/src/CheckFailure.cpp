/*
 * Turns a failed HRESULT into one line of text, prints it to standard error, shows it in a box and
 * then aborts the process. The box is the replacement held in g_box or, when that is null, a modal
 * GTK dialog; the abort follows as soon as the box returns.
 */
#include "Browsel/CheckFailure.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "duilib/window.h"

namespace browsel {
namespace {

std::atomic<FailureBox> g_box{nullptr};

// The system's message box: no owner, its default title, one OK button.
void ShowSystemBox(const char* text) {
  // Without the GTK backend no dialog is drawn, and the text already on standard error is the
  // report.
  if (DuiLib::GetBackend() != DuiLib::Backend::kGtk) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

[[noreturn]] void FailFast(const char* source, int line) {
  std::fprintf(stderr, "fail fast: %s(%d)\n", source, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

std::string FailureText(const char* source, int line, HRESULT hr) {
  char text[256];
  std::snprintf(text, sizeof text, "Failure at \"%s\"(%d): 0x%08x", source, line, static_cast<unsigned>(hr));
  return text;
}

void CheckFailure(HRESULT hr, const char* source, int line) {
  if (SUCCEEDED(hr)) return;
  const std::string text = FailureText(source, line, hr);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (FailureBox box = g_box.load()) {
    box(text.c_str());
  } else {
    ShowSystemBox(text.c_str());
  }
  FailFast("CheckFailure", 24);
}

void SetFailureBox(FailureBox box) { g_box = box; }

}  // namespace browsel
