// The model attribute map: text keys to shared, immutable typed values. A detector fills
// one with "model_path" and "device" (and, for some models, the layout keys) and hands it to
// NNExecutorCreator::create; the creators and back ends read "model_path" and "device".
//
// Copying a map shares the value objects; setAttr replaces the pointer under its key, never
// the object, so a change to a copy never shows in the map it came from.
//
// Thread safety: a map is not synchronised; use each from one thread at a time. Value
// objects are immutable and may be shared across threads.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvlite {

class BaseAttr {
 public:
  virtual ~BaseAttr() = default;
};

template <class T>
class Attr : public BaseAttr {
 public:
  explicit Attr(T v) : value(std::move(v)) {}
  const T value;
};

using NNConfig = std::unordered_map<std::string, std::shared_ptr<BaseAttr>>;

// Stores a copy of value under key, replacing whatever the key held, of whatever type.
template <class T>
void setAttr(NNConfig& config, const std::string& key, T value) {
  config[key] = std::make_shared<Attr<T>>(std::move(value));
}

// Text literals are stored as std::string.
inline void setAttr(NNConfig& config, const std::string& key, const char* value) {
  setAttr<std::string>(config, key, std::string(value));
}

// A copy of the value under key. Throws std::runtime_error "NNConfig: getAttr Error (Key
// not found)" or "NNConfig: getAttr Error (Incorrect type)".
template <class T>
T getAttr(const NNConfig& config, const std::string& key) {
  const auto it = config.find(key);
  if (it == config.end()) throw std::runtime_error("NNConfig: getAttr Error (Key not found)");
  const auto* attr = dynamic_cast<const Attr<T>*>(it->second.get());
  if (attr == nullptr) throw std::runtime_error("NNConfig: getAttr Error (Incorrect type)");
  return attr->value;
}

inline bool hasAttr(const NNConfig& config, const std::string& key) { return config.count(key) != 0; }

}  // namespace qvlite
