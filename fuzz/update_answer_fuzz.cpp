// The update service's answer: any body, as the query hands it on, then the version
// comparison. Whatever it holds, an offer is newer only with a parsed name, the texts
// stay within their fields, and nothing is downloaded.
#include <string>

#include "UpdateManager.h"
#include "common/logger.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No run log: a file stands where its folder would go.
  static const bool configured = [] {
    fuzz::WriteFile(fuzz::ProcessFolder() / "logs", {});
    LoggerOptions log = LoggerOptions::Desktop();
    log.folder = fuzz::ProcessFolder().string();
    return Logger::Configure(log);
  }();
  (void)configured;
  UpdateOptions options;
  options.host = "update.invalid";
  options.config_path = (fuzz::ProcessFolder() / "update.ini").string();
  options.exit_process = [](int) { std::abort(); };
  UpdateManager manager(options);
  const bool loaded = manager.LoadAnswer(std::string(reinterpret_cast<const char*>(data), size));
  const bool newer = manager.CompareVersion();
  FUZZ_CHECK(loaded || !newer);
  FUZZ_CHECK(!newer || !manager.firmware_name().empty());
  FUZZ_CHECK(manager.GetUpdateState() == (newer ? (manager.level() == UpdateManager::kMandatoryLevel ? 2 : 1) : 0));
  // Field lengths are counted in characters, so these byte bounds hold for any UTF-8 text.
  FUZZ_CHECK(manager.firmware_name().size() <= 63 * 4);
  FUZZ_CHECK(manager.download_url().size() <= 127 * 4);
  return 0;
}
