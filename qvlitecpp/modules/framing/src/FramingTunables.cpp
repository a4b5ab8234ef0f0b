#include "FramingTunables.h"

namespace af {

bool loadConfig(const nlohmann::json& config) {
  // The tunables join here; a configuration without the object keeps the defaults.
  (void)config;
  return true;
}

}  // namespace af
