// A scripted back end for the creator and device-switch tests.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "NNExecutor.h"

namespace nn_test {

// Answers infer with one byte per output naming its build generation, and checks it is
// never used after destruction.
class FakeExecutor : public qvlite::NNExecutor {
 public:
  FakeExecutor(std::string device, int generation) : device_(std::move(device)), generation_(generation) {}
  ~FakeExecutor() override { alive_ = false; }

  bool infer(const std::vector<qvlite::ByteBuffer>&, std::vector<qvlite::ByteBuffer>& outputs) override {
    if (!alive_) throw std::logic_error("executor used after destruction");
    outputs.assign(1, qvlite::ByteBuffer{static_cast<uint8_t>(generation_)});
    return true;
  }
  void getInputShapes(qvlite::ShapeList& shapes) override { shapes.push_back({1, 3, 4, 4}); }
  void getOutputShapes(qvlite::ShapeList& shapes) override { shapes.push_back({1, 1}); }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
  int generation_;
  std::atomic<bool> alive_{true};
};

enum class Outcome { kOk = 1, kNull, kThrow };

// Back ends whose answer depends on the device they are asked for; every call is recorded
// as "<engine>:<device>".
class ScriptedBackends {
 public:
  std::map<std::string, Outcome> openvino;  // by device; absent means kNull
  std::map<std::string, Outcome> onnxruntime;
  std::vector<std::string> calls;

  qvlite::NNBackends backends() {
    return {[this](const qvlite::NNConfig& c) { return answer("ov", openvino, c); },
            [this](const qvlite::NNConfig& c) { return answer("ort", onnxruntime, c); }};
  }

 private:
  std::unique_ptr<qvlite::NNExecutor> answer(const char* engine, const std::map<std::string, Outcome>& table,
                                             const qvlite::NNConfig& c) {
    const std::string device = qvlite::getAttr<std::string>(c, "device");
    calls.push_back(std::string(engine) + ":" + device);
    const auto it = table.find(device);
    const Outcome o = it == table.end() ? Outcome::kNull : it->second;
    if (o == Outcome::kThrow) throw std::runtime_error(std::string(engine) + " refused " + device);
    if (o == Outcome::kNull) return nullptr;
    return std::make_unique<FakeExecutor>(device, 0);
  }
};

}  // namespace nn_test
