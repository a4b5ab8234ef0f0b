/*
 * Chooses a back end for a model configuration, puts the resulting executor behind a lock, and can
 * later replace it while callers keep their pointer. A request runs from NNExecutorCreator::create
 * through the current creator's operator() to its create, which tries back ends through
 * safe_create; a non-null result is wrapped and entered in the registry as a weak pointer.
 * runtimeShift walks those pointers, builds a new executor from each stored configuration and
 * swaps it in. The registry is one process-wide object whose lock is recursive because its
 * operations call one another while holding it.
 */
#include "NNExecutor.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "OpenVINOExecutor.h"
#include "OrtDMLExecutor.h"
#include "VisionLog.h"

namespace qvlite {

// ---- wrapper -----------------------------------------------------------------------------

NNExecutorWrap::NNExecutorWrap(const NNConfig& config, std::unique_ptr<NNExecutor> executor)
    : config_(config), inner_(std::move(executor)) {}

// A wrapper with no inner executor answers false here and leaves the shape lists below untouched.
// The lock is held for the whole inference, so a swap waits for a running call to end and the next
// call gets the new executor.
bool NNExecutorWrap::infer(const std::vector<ByteBuffer>& inputs, std::vector<ByteBuffer>& outputs) {
  std::lock_guard lock(lock_);
  return inner_ ? inner_->infer(inputs, outputs) : false;
}

void NNExecutorWrap::getInputShapes(ShapeList& shapes) {
  std::lock_guard lock(lock_);
  if (inner_) inner_->getInputShapes(shapes);
}

void NNExecutorWrap::getOutputShapes(ShapeList& shapes) {
  std::lock_guard lock(lock_);
  if (inner_) inner_->getOutputShapes(shapes);
}

// The executor and its configuration change under one lock, so a later shift starts from the
// settings that belong to the installed executor. The address test only avoids assigning the map
// to itself.
void NNExecutorWrap::swap(std::unique_ptr<NNExecutor> executor, const NNConfig& config) {
  std::lock_guard lock(lock_);
  inner_.reset();  // the old model is freed before the new one is installed
  inner_ = std::move(executor);
  if (&config != &config_) config_ = config;
}

// Returned by value: the map is copied while the lock is held, and runtimeShift edits its copy
// after the lock is released.
NNConfig NNExecutorWrap::config() const {
  std::lock_guard lock(lock_);
  return config_;
}

// ---- factories ---------------------------------------------------------------------------

std::unique_ptr<NNExecutor> safe_create(const NNBackendFactory& factory, const NNConfig& config) {
  // A back end that throws becomes a null result, the same as one that returns null, so a creator
  // can go on to its next choice. OpenVINOExecutorImpl::create, for one, throws when its build
  // fails.
  try {
    return factory(config);
  } catch (const std::exception& e) {
    Logger::log(true, true, "safe_create failed: %s", e.what());
    return nullptr;
  }
}

NNBackends NNBackends::real() {
  return {[](const NNConfig& c) { return OpenVINOExecutorImpl::create(c); },
          [](const NNConfig& c) { return OrtDMLExecutorImpl::create(c); }};
}

// ---- registry ----------------------------------------------------------------------------

namespace {

const std::set<std::string>& supported_hardware() {
  static const std::set<std::string> kSupportedHardware = {"CPU", "GPU", "AUTO", "ONNXDML"};
  return kSupportedHardware;
}

struct Registry {
  std::recursive_mutex lock;
  std::map<std::string, std::unique_ptr<NNCreateFunctor>> creators;
  std::string current_key;
  std::atomic<bool> init_once{false};
  // Weak: a wrapper lives as long as its detector holds it; dead ones are forgotten, never rebuilt.
  std::vector<std::weak_ptr<NNExecutorWrap>> live;

  // The caller must hold lock, since this moves and erases elements of live.
  void prune() {
    live.erase(std::remove_if(live.begin(), live.end(), [](const auto& w) { return w.expired(); }), live.end());
  }
};

Registry& registry() {
  // Built on first use, which the language makes safe across threads, so it does not depend on the
  // order of static initialisation.
  static Registry r;
  return r;
}

bool is_openvino_device(const std::string& d) { return d == "CPU" || d == "GPU" || d == "AUTO"; }

}  // namespace

std::shared_ptr<NNExecutor> NNCreateFunctor::operator()(const NNConfig& config) {
  std::unique_ptr<NNExecutor> raw = create(config);
  if (!raw) return nullptr;
  // The wrapper keeps the caller's configuration, not the copy in which a creator may have
  // rewritten "device". A model requested with "AUTO" therefore still reports "AUTO" after it
  // ended up on the processor.
  auto wrap = std::make_shared<NNExecutorWrap>(config, std::move(raw));
  NNExecutorCreator::addLive(wrap);
  return wrap;
}

void NNExecutorCreator::addLive(const std::shared_ptr<NNExecutorWrap>& wrap) {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  r.prune();
  r.live.push_back(wrap);
}

bool NNExecutorCreator::isSupportedHardware(const std::string& device) {
  return supported_hardware().count(device) != 0;
}

void NNExecutorCreator::init() {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  Logger::log(true, true, "NNExecutorCreator::init");
  // exchange returns the old value, so the two creators are registered by the first call only.
  // create and runtimeShift call init every time; without this test they would overwrite a creator
  // registered later under "PLUS".
  if (!r.init_once.exchange(true)) {
    registerFunc("VANTRA", std::make_unique<VINOOnlyNNCreator>());
    registerFunc("PLUS", std::make_unique<PLUSNNCreator>());
  }
  r.current_key = "PLUS";
}

void NNExecutorCreator::registerFunc(const std::string& key, std::unique_ptr<NNCreateFunctor> creator) {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  Logger::log(true, true, "NNExecutorCreator::registerFunc %s", key.c_str());
  r.creators[key] = std::move(creator);
}

std::shared_ptr<NNExecutor> NNExecutorCreator::create(const NNConfig& config) {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  init();
  const auto it = r.creators.find(r.current_key);
  if (it == r.creators.end() || !it->second) return nullptr;
  return (*it->second)(config);
}

// Wrappers are rebuilt one by one with no rollback: if the second of three fails, the first and
// third still get their new executors and the result is false. With a known key, a supported
// device and no live wrapper the result is true. The key serves this call only; create goes on
// using current_key.
bool NNExecutorCreator::runtimeShift(const std::string& key, const std::string& device) {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  init();
  const auto it = r.creators.find(key);
  if (it == r.creators.end() || !it->second) return false;
  if (!isSupportedHardware(device)) {
    Logger::log(true, true, "NNExecutorCreator::runtimeShift failed unsupported device: %s", device.c_str());
    return false;
  }
  r.prune();
  bool all_ok = true;
  // The loop calls the creator's bare create, not its operator(), which would add another wrapper
  // to live while it is being iterated.
  for (const auto& weak : r.live) {
    // The holder may have let go since prune, hence the null test. Once taken, this strong pointer
    // keeps the wrapper alive through the build and the swap.
    const std::shared_ptr<NNExecutorWrap> wrap = weak.lock();
    if (!wrap) continue;
    NNConfig copy = wrap->config();
    setAttr(copy, "device", device);
    // Built without the wrapper's lock: the wrapper goes on inferring until the swap.
    std::unique_ptr<NNExecutor> raw = it->second->create(copy);
    if (!raw) {
      Logger::log(true, true, "NNExecutorCreator::runtimeSwap failed, device = %s", device.c_str());
      all_ok = false;
      continue;
    }
    wrap->swap(std::move(raw), copy);
  }
  return all_ok;
}

size_t NNExecutorCreator::liveExecutorCount() {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  r.prune();
  return r.live.size();
}

// ---- creators ----------------------------------------------------------------------------

VINOOnlyNNCreator::VINOOnlyNNCreator(NNBackends backends) : backends_(std::move(backends)) {}

std::unique_ptr<NNExecutor> VINOOnlyNNCreator::create(const NNConfig& config) {
  NNConfig copy = config;
  if (!hasAttr(copy, "model_path")) {
    Logger::log(true, true, "VINOOnlyNNCreator: \"model_path\" not found, return nullptr");
    return nullptr;
  }
  Logger::log(true, true, "VINOOnlyNNCreator: create NNExecutor for model: %s",
              getAttr<std::string>(copy, "model_path").c_str());
  std::unique_ptr<NNExecutor> result;
  if (hasAttr(copy, "device")) {
    const std::string device = getAttr<std::string>(copy, "device");
    // "ONNXDML" is supported hardware but not an OpenVINO device, so it skips this attempt and
    // falls to "AUTO" below, as does a missing device or a failed build.
    if (NNExecutorCreator::isSupportedHardware(device) && is_openvino_device(device)) {
      Logger::log(true, true, "VINOOnlyNNCreator: use OpenVINOExecutor device : %s", device.c_str());
      result = safe_create(backends_.openvino, copy);
    }
  }
  if (!result) {
    setAttr(copy, "device", "AUTO");
    Logger::log(true, true, "VINOOnlyNNCreator: use OpenVINOExecutor device : %s", "AUTO");
    result = safe_create(backends_.openvino, copy);
  }
  if (result) Logger::log(true, true, "VINOOnlyNNCreator: create NNExecutor successfully");
  return result;
}

PLUSNNCreator::PLUSNNCreator(NNBackends backends) : backends_(std::move(backends)) {}

std::unique_ptr<NNExecutor> PLUSNNCreator::create(const NNConfig& config) {
  NNConfig copy = config;
  const std::string model_path =
      hasAttr(copy, "model_path") ? getAttr<std::string>(copy, "model_path") : "./model/best_fp32.xml";
  Logger::log(true, true, "PLUSNNCreator::create fullmodelpath = %s", model_path.c_str());

  std::string device;
  if (hasAttr(copy, "device")) device = getAttr<std::string>(copy, "device");
  if (!NNExecutorCreator::isSupportedHardware(device)) {
    device = "AUTO";
    setAttr(copy, "device", device);
  }
  Logger::log(true, true, "PLUSNNCreator::create device = %s", device.c_str());

  std::unique_ptr<NNExecutor> result;
  // The three attempts depend on device: "GPU" makes only the first, "ONNXDML" only the second,
  // and "AUTO" moves down until one gives an executor.
  if (is_openvino_device(device)) {
    Logger::log(true, true, "PLUSNNCreator::create OpenVINOExecutor");
    // Only the copy's "device" is rewritten. The local device stays "AUTO", which is how the later
    // steps know that they may still try.
    if (device == "AUTO") setAttr(copy, "device", "GPU");
    result = safe_create(backends_.openvino, copy);
  }
  if (!result && (device == "ONNXDML" || device == "AUTO")) {
    Logger::log(true, true, "PLUSNNCreator::create OrtDMLExecutor GPU");
    if (device == "AUTO") setAttr(copy, "device", "ONNXDML");
    result = safe_create(backends_.onnxruntime, copy);
  }
  if (!result && device == "AUTO") {
    Logger::log(true, true, "PLUSNNCreator::create OpenVINOExecutor CPU");
    setAttr(copy, "device", "CPU");
    result = safe_create(backends_.openvino, copy);
  }
  Logger::log(true, true, result ? "PLUSNNCreator::create successfully" : "PLUSNNCreator::create failed, return nullptr");
  return result;
}

}  // namespace qvlite
