// The vision configuration ("config.json") of one session and its "::" key paths.
//
// A key path such as "QVLITE::hardware" is split at every "::"; empty parts are kept.
// Each part names a member of the object reached so far; paths are case-sensitive.
//
// The free functions work on a plain JSON value and take no lock. SessionConfig is the
// session's own copy: one reader-writer lock guards every read and write, so stage
// threads may read it while attribute calls change it.
#pragma once

#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/folders.h"

namespace qvlite {

std::vector<std::string> splitKeyPath(const std::string& key);

// Loads `path` (with `resolve`, put under the executable's folder first) and opens the
// vision log named by "QVLITE::logfilename" (see visionLogPath), making the log folder when
// it is missing. False when the file does not exist; a file that is not valid JSON throws.
bool init_config(nlohmann::json& config, const std::string& path, bool resolve);

// Where the vision log named `logfilename` goes: an absolute name as given; a relative one
// (a leading "./" or ".\" dropped) in the log folder of every process of the system
// (vantra::os::LogFolderPath: /var/log/vantra for the installed service, "logs" beside the
// executable in a development run, the user's state folder otherwise), never beside an
// installed executable, whose folder nobody may write.
std::string visionLogPath(const std::string& logfilename, const vantra::os::FolderEnvironment& env);

bool hasConfigKey(const nlohmann::json& config, const std::string& key);

// A copy of the value; throws std::runtime_error("Key not found in JSON: " + part).
nlohmann::json getConfigNode(const nlohmann::json& config, const std::string& key);

// Replaces (or creates) the last part; the parts before it must exist.
void setNode(nlohmann::json& config, const std::string& key, const std::string& value);
void setNode(nlohmann::json& config, const std::string& key, const std::vector<int32_t>& value);

// Integer settings of a section, range-checked before any conversion: a number whose
// integral part fits a 32-bit int (a fraction is dropped, as the JSON library does). Any
// other number (too large, too small, not finite) throws std::out_of_range naming the key;
// a value of another type throws the JSON library's type error; a missing key throws.
int32_t readConfigInt(const nlohmann::json& section, const std::string& key);
// An array of such integers.
std::vector<int32_t> readConfigIntArray(const nlohmann::json& section, const std::string& key);

class SessionConfig {
 public:
  bool load(const std::string& path, bool resolve);
  bool has(const std::string& key) const;
  nlohmann::json get(const std::string& key) const;
  void set(const std::string& key, const std::string& value);
  void set(const std::string& key, const std::vector<int32_t>& value);
  void clear();
  // Null, an object without members or an array without elements.
  bool empty() const;

  // Runs `read` on the whole document under the shared lock (no copy is made).
  template <typename F>
  auto read(F&& read) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return read(static_cast<const nlohmann::json&>(root_));
  }

 private:
  mutable std::shared_mutex mutex_;
  nlohmann::json root_;
};

}  // namespace qvlite
