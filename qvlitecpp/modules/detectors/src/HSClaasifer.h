#pragma once
// Head-shoulder verification: scores a square crop around every reported head with a small
// classification network and withholds each track id until its vote is decided; rejected ids
// stay hidden while they keep appearing, and a vote is forgotten 120 s after its id was last
// seen.
//
// Threading: none inside; one thread (the tracking stage's) calls update. The executor
// serialises itself, so its device may change meanwhile.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "TrackedBox.h"

namespace qvlite {
class NNExecutor;
}

class HASNet {
 public:
  virtual ~HASNet() = default;
  // image: 8-bit, 3 channels, the network's input size. 0 with the score written, -1 when the
  // inference fails (the score is left as it was).
  virtual int infer(const cv::Mat& image, float& score) = 0;

  // Throws std::runtime_error when the executor cannot be made or its shapes do not fit.
  static HASNet* create(const std::string& model_path, const std::string& device);
};

class HASNetVINOImpl : public HASNet {
 public:
  HASNetVINOImpl(const std::string& model_path, const std::string& device);
  int infer(const cv::Mat& image, float& score) override;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<float> blob_;
  std::vector<std::vector<uint8_t>> inputs_;
  std::vector<std::vector<uint8_t>> outputs_;
  std::shared_ptr<qvlite::NNExecutor> executor_;
};

// Softmax with the maximum subtracted first, so large logits stay finite.
std::vector<float> softmax(const float* values, size_t count);

struct TrackVote {
  enum State : int32_t { kVoting = 1, kConfirmed = 2, kRejected = 3 };
  int64_t last_seen_ns = 0;
  std::deque<float> scores;
  int32_t state = kVoting;
};

// The square region the network sees for a head box, clipped to the frame.
struct HeadCrop {
  cv::Rect region;
  bool clipped = false;
};
HeadCrop headCropRegion(const TrackedBox& box, int frame_width, int frame_height);

class HSClaasifer {
 public:
  using Clock = std::function<int64_t()>;

  HSClaasifer(const std::string& model_path, const std::string& device);
  // For tests: a given network and clock.
  HSClaasifer(std::unique_ptr<HASNet> network, Clock clock);

  // Removes every track that is not confirmed; the rest keep their order. image is the frame
  // the detector saw: BGR, or NV12 as one plane of 1.5 x height rows.
  void update(const cv::Mat& image, std::vector<TrackedBox>& tracks);

  const std::map<int32_t, TrackVote>& votes() const { return votes_; }

 private:
  // False when no score can be had: an empty crop or a failed inference casts no vote.
  bool score(const cv::Mat& image, const TrackedBox& box, float& score);

  std::unique_ptr<HASNet> network_;
  std::map<int32_t, TrackVote> votes_;
  Clock clock_;
  cv::Mat crop_;
  cv::Mat resized_;
};
