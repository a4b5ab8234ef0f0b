// The inference interface every network of the library runs behind, the thread-safe wrapper
// detectors hold, the executor creators with their device policy, and the run-time device
// switch.
//
// Devices: "CPU", "GPU", "AUTO", "ONNXDML", compared exactly. The "PLUS" creator (the one
// create uses) runs "CPU" and "GPU" on the OpenVINO back end only, "ONNXDML" on ONNX Runtime
// only, and "AUTO" (or a missing or unknown device) tries OpenVINO on the GPU, then ONNX
// Runtime, then OpenVINO on the processor.
//
// Thread safety:
// - NNExecutorWrap serialises its own calls and swaps with one mutex; different wrappers
//   run in parallel. An inner executor is never used by two threads at once.
// - NNExecutorCreator's operations take one recursive registry lock for their whole run;
//   runtimeShift takes a wrapper's lock only to swap, so the order is registry, wrapper.
// - Back-end executors (OpenVINOExecutorImpl, OrtDMLExecutorImpl) have no lock of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NNConfig.h"

namespace qvlite {

using ByteBuffer = std::vector<uint8_t>;
using ShapeList = std::vector<std::vector<uint64_t>>;

class NNExecutor {
 public:
  virtual ~NNExecutor() = default;
  // Runs the model once on raw input bytes; fills or reuses the output buffers. True on success.
  virtual bool infer(const std::vector<ByteBuffer>& inputs, std::vector<ByteBuffer>& outputs) = 0;
  // Append one shape per model input (output), in the model's order.
  virtual void getInputShapes(ShapeList& shapes) = 0;
  virtual void getOutputShapes(ShapeList& shapes) = 0;
};

// The shell detectors hold: forwards every call under its lock; the inner executor can be
// replaced (swap) while detectors keep their pointer. An exception of the inner executor
// passes to the caller with the lock released.
class NNExecutorWrap : public NNExecutor {
 public:
  NNExecutorWrap(const NNConfig& config, std::unique_ptr<NNExecutor> executor);

  bool infer(const std::vector<ByteBuffer>& inputs, std::vector<ByteBuffer>& outputs) override;
  void getInputShapes(ShapeList& shapes) override;
  void getOutputShapes(ShapeList& shapes) override;

  // Frees the current executor (under the lock, before installing the new one), then installs
  // executor and config.
  void swap(std::unique_ptr<NNExecutor> executor, const NNConfig& config);

  NNConfig config() const;

 private:
  NNConfig config_;
  std::shared_ptr<NNExecutor> inner_;
  mutable std::mutex lock_;
};

// Builds a back-end executor from a configuration, or returns null.
using NNBackendFactory = std::function<std::unique_ptr<NNExecutor>(const NNConfig&)>;

// Calls factory; an exception derived from std::exception is logged as "safe_create failed:
// %s" and yields null. Other exceptions pass through.
std::unique_ptr<NNExecutor> safe_create(const NNBackendFactory& factory, const NNConfig& config);

template <class Executor>
std::unique_ptr<NNExecutor> safe_create(const NNConfig& config) {
  return safe_create(NNBackendFactory(&Executor::create), config);
}

// The back ends a creator calls. real() gives the OpenVINO and ONNX Runtime executors;
// tests put fakes in.
struct NNBackends {
  NNBackendFactory openvino;
  NNBackendFactory onnxruntime;
  static NNBackends real();
};

class NNCreateFunctor {
 public:
  virtual ~NNCreateFunctor() = default;
  // A bare back-end executor by the creator's policy, or null.
  virtual std::unique_ptr<NNExecutor> create(const NNConfig& config) = 0;
  // create, wrapped and registered for runtimeShift; null when create gave nothing.
  virtual std::shared_ptr<NNExecutor> operator()(const NNConfig& config);
};

// OpenVINO only: the configured device when it is "CPU", "GPU" or "AUTO", then "AUTO".
class VINOOnlyNNCreator : public NNCreateFunctor {
 public:
  explicit VINOOnlyNNCreator(NNBackends backends = NNBackends::real());
  std::unique_ptr<NNExecutor> create(const NNConfig& config) override;

 private:
  NNBackends backends_;
};

// The device policy described at the top of this file.
class PLUSNNCreator : public NNCreateFunctor {
 public:
  explicit PLUSNNCreator(NNBackends backends = NNBackends::real());
  std::unique_ptr<NNExecutor> create(const NNConfig& config) override;

 private:
  NNBackends backends_;
};

class NNExecutorCreator {
 public:
  // Registers "VANTRA" and "PLUS" once per process; sets the current creator to "PLUS".
  static void init();
  // Stores creator under key, destroying the one it replaces. Tests register fakes under
  // "PLUS" after init to give detectors scripted executors.
  static void registerFunc(const std::string& key, std::unique_ptr<NNCreateFunctor> creator);
  // A wrapped executor from the current creator, or null.
  static std::shared_ptr<NNExecutor> create(const NNConfig& config);
  // Rebuilds every live wrapper for device with the creator under key. False for an unknown
  // key or device, or when any rebuild failed (that wrapper keeps its executor).
  static bool runtimeShift(const std::string& key, const std::string& device);

  // Wrappers still held by someone; the registry forgets the others.
  static size_t liveExecutorCount();
  static bool isSupportedHardware(const std::string& device);

 private:
  friend class NNCreateFunctor;
  static void addLive(const std::shared_ptr<NNExecutorWrap>& wrap);
};

}  // namespace qvlite
