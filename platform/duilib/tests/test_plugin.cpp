// A control plug-in for the toolkit's tests: makes "TestGauge" controls.
#include <strings.h>

#include "duilib/UIlib.h"

namespace {

// Answers to the interface name "TestGauge" in any letter case and leaves other names to CLabelUI.
class TestGaugeUI : public DuiLib::CLabelUI {
 public:
  const char* GetClass() const override { return "TestGaugeUI"; }
  void* GetInterface(const char* name) override {
    if (name != nullptr && strcasecmp(name, "TestGauge") == 0) return this;
    return CLabelUI::GetInterface(name);
  }
  // The text shows a test that DoInit ran.
  void DoInit() override { SetText("initialised"); }
};

}  // namespace

// Unknown or null names give null; otherwise the caller receives a newly allocated control.
extern "C" __attribute__((visibility("default"))) DuiLib::CControlUI* CreateControl(
    const char* name) {
  if (name != nullptr && strcasecmp(name, "TestGauge") == 0) return new TestGaugeUI();
  return nullptr;
}
