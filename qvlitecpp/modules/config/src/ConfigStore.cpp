/*
 * Loads a session's JSON settings and finds values in them by "::" key paths. A key is first split
 * into parts, then walk() steps through the nested objects one part at a time; the lookups and
 * setters are built on that pair. SessionConfig wraps these free functions and holds its lock
 * while they work on the stored document. The integer readers at the end take a section already
 * fetched and check each number's range.
 */
#include "ConfigStore.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "VisionLog.h"
#include "VisionUtils.h"

namespace qvlite {
namespace {

// As the programs' own run logs: the owner writes, the group reads.
constexpr mode_t kLogFolderMode = 0750;

// The value at the path, or nullptr; `missing` gets the first part not found.
template <typename Json>
Json* walk(Json& root, const std::vector<std::string>& parts, size_t count, std::string* missing) {
  // A count of 0 returns the root itself, whatever its type. The object test comes before each
  // find, so a path that goes on past a text or number ends as "not found".
  Json* node = &root;
  for (size_t i = 0; i < count; ++i) {
    if (!node->is_object()) {
      if (missing) *missing = parts[i];
      return nullptr;
    }
    auto it = node->find(parts[i]);
    if (it == node->end()) {
      if (missing) *missing = parts[i];
      return nullptr;
    }
    node = &*it;
  }
  return node;
}

int32_t checkedInt(const nlohmann::json& value, const std::string& key) {
  // Unsigned must be tested first, because is_number_integer() is true for it as well:
  // 18446744073709551615 read as int64_t would become -1 and pass the range test.
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX)) return static_cast<int32_t>(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
  } else if (value.is_number_float()) {
    // Truncating before the test lets 2147483647.9 through as 2147483647, while 2147483648.0 is
    // refused.
    const double v = std::trunc(value.get<double>());  // NaN and infinities fail both tests
    if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
  } else {
    return value.get<int32_t>();  // the JSON library's type error
  }
  throw std::out_of_range("config value out of range: " + key);
}

// Finds the object that holds the last part. splitKeyPath returns at least one part, so size() - 1
// cannot wrap.
nlohmann::json& holderOf(nlohmann::json& root, const std::vector<std::string>& parts) {
  std::string missing;
  nlohmann::json* holder = walk(root, parts, parts.size() - 1, &missing);
  if (!holder) throw std::runtime_error("Key not found in JSON: " + missing);
  // walk() does not check the type of the node it ends on. Without this test, operator[] in
  // setNode would turn a null holder into an object.
  if (!holder->is_object()) throw std::runtime_error("Key not found in JSON: " + parts.back());
  return *holder;
}

}  // namespace

std::vector<std::string> splitKeyPath(const std::string& key) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = key.find("::", from);
    if (at == std::string::npos) {
      parts.push_back(key.substr(from));
      return parts;
    }
    parts.push_back(key.substr(from, at - from));
    // Searching resumes after both colons, so "a:::b" gives "a" and ":b".
    from = at + 2;
  }
}

bool init_config(nlohmann::json& config, const std::string& path, bool resolve) {
  std::string folder, file;
  splitPath(path, folder, file);
  std::string full = path;
  if (resolve) {
    folder = resolveModuleRelativePath(folder);
    full = joinPath(folder, file);
  }
  if (!fileExists(full)) {
    std::printf("QVLITE::init_config failed config_json_path \"%s\" not exists!\n", full.c_str());
    return false;
  }
  std::ifstream in(full);
  // Strict parsing: errors throw and comments are not accepted. The assignment follows a finished
  // parse, so a throw leaves the caller's config as it was.
  config = nlohmann::json::parse(in, nullptr, true, false);

  const std::vector<std::string> log_key{"QVLITE", "logfilename"};
  const nlohmann::json* log = walk(std::as_const(config), log_key, 2, nullptr);
  if (log && log->is_string() && !log->get_ref<const std::string&>().empty()) {
    // One environment snapshot serves both the folder made here and the path opened below, so the
    // two agree.
    const auto env = vantra::os::FolderEnvironment::Current();
    const std::string name = log->get<std::string>();
    if (name.front() != '/') vantra::os::MakeFolders(vantra::os::LogFolderPath(env), kLogFolderMode);
    Logger::init(visionLogPath(name, env));
  }
  return true;
}

std::string visionLogPath(const std::string& logfilename, const vantra::os::FolderEnvironment& env) {
  if (!logfilename.empty() && logfilename.front() == '/') return logfilename;
  std::string name = logfilename;
  // Only one leading prefix is dropped: "././a.log" becomes "./a.log".
  if (name.rfind("./", 0) == 0 || name.rfind(".\\", 0) == 0) name.erase(0, 2);
  return joinPath(vantra::os::LogFolderPath(env), name);
}

bool hasConfigKey(const nlohmann::json& config, const std::string& key) {
  const auto parts = splitKeyPath(key);
  return walk(config, parts, parts.size(), nullptr) != nullptr;
}

nlohmann::json getConfigNode(const nlohmann::json& config, const std::string& key) {
  const auto parts = splitKeyPath(key);
  std::string missing;
  const nlohmann::json* node = walk(config, parts, parts.size(), &missing);
  if (!node) throw std::runtime_error("Key not found in JSON: " + missing);
  return *node;
}

void setNode(nlohmann::json& config, const std::string& key, const std::string& value) {
  const auto parts = splitKeyPath(key);
  // A text stays a text even where it replaces a number, and readConfigInt then throws on it.
  holderOf(config, parts)[parts.back()] = value;
}

void setNode(nlohmann::json& config, const std::string& key, const std::vector<int32_t>& value) {
  const auto parts = splitKeyPath(key);
  holderOf(config, parts)[parts.back()] = value;
}

bool SessionConfig::load(const std::string& path, bool resolve) {
  // File reading and parsing happen before the lock is taken, so readers are not held up, and a
  // failed load keeps the previous document.
  nlohmann::json loaded;
  if (!init_config(loaded, path, resolve)) return false;
  std::unique_lock<std::shared_mutex> lock(mutex_);
  root_ = std::move(loaded);
  return true;
}

bool SessionConfig::has(const std::string& key) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return hasConfigKey(root_, key);
}

nlohmann::json SessionConfig::get(const std::string& key) const {
  // The copy is made while the lock is held. has() followed by get() locks twice, so a writer may
  // come between them; use read() for several lookups on one state.
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return getConfigNode(root_, key);
}

void SessionConfig::set(const std::string& key, const std::string& value) {
  // The mutex is not recursive: calling this from inside a read() callback on the same thread
  // would deadlock.
  std::unique_lock<std::shared_mutex> lock(mutex_);
  setNode(root_, key, value);
}

void SessionConfig::set(const std::string& key, const std::vector<int32_t>& value) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  setNode(root_, key, value);
}

void SessionConfig::clear() {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  root_ = nlohmann::json();
}

bool SessionConfig::empty() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return root_.is_null() || ((root_.is_object() || root_.is_array()) && root_.empty());
}

int32_t readConfigInt(const nlohmann::json& section, const std::string& key) {
  return checkedInt(section.at(key), key);
}

std::vector<int32_t> readConfigIntArray(const nlohmann::json& section, const std::string& key) {
  const nlohmann::json& value = section.at(key);
  if (!value.is_array()) return value.get<std::vector<int32_t>>();  // the JSON library's type error
  std::vector<int32_t> numbers;
  numbers.reserve(value.size());
  // One bad element fails the whole array, and the error names the array's key, not the element's
  // position.
  for (const nlohmann::json& element : value) numbers.push_back(checkedInt(element, key));
  return numbers;
}

}  // namespace qvlite
