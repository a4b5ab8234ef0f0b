/*
 * Decides per track id whether a reported head is kept, by collecting network scores over many
 * frames. For each undecided track, update calls score, which cuts a square around the box,
 * resizes it and passes it to the network; the returned probability becomes one vote in votes_.
 * Enough high votes confirm an id early; otherwise the full set of votes settles it. Decided ids
 * skip the network and are passed or removed straight away. The votes persist between calls, so
 * the caller must keep the ids stable from frame to frame.
 */
#include "HSClaasifer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "NNExecutor.h"
#include "VisionLog.h"

namespace {

// 120 s in nanoseconds, the unit of the clock; an injected clock must count in the same unit.
constexpr int64_t kVoteExpiryNs = 120000000000;
constexpr size_t kEarlyVotes = 10;
constexpr size_t kLateVotes = 30;
// infer returns -1 for an image whose size differs from the network's input, so this side has to
// agree with the model's height and width.
constexpr int kCropSide = 80;

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- network -----------------------------------------------------------------------------

HASNet* HASNet::create(const std::string& model_path, const std::string& device) {
  return new HASNetVINOImpl(model_path, device);
}

HASNetVINOImpl::HASNetVINOImpl(const std::string& model_path, const std::string& device) {
  qvlite::NNConfig config;
  qvlite::setAttr<std::string>(config, "model_path", model_path);
  qvlite::setAttr<std::string>(config, "device", device);
  executor_ = qvlite::NNExecutorCreator::create(config);
  if (!executor_) throw std::runtime_error("HASNet::HASNet(): NNExecutorCreator::create(...) failed");
  qvlite::ShapeList in_shapes;
  executor_->getInputShapes(in_shapes);
  if (in_shapes.size() != 1) throw std::runtime_error("HASNet::HASNet(): executor->getInputShapes() len != 1");
  const auto& in = in_shapes[0];
  // Requires one planar 3-channel image. The upper bound keeps both the casts to int and the
  // buffer small: 4096 x 4096 x 3 floats take 201326592 bytes.
  if (in.size() != 4 || in[0] != 1 || in[1] != 3 || in[2] == 0 || in[3] == 0 || in[2] > 4096 ||
      in[3] > 4096) {
    throw std::runtime_error("HASNet::HASNet(): unsupported input shape");
  }
  qvlite::ShapeList out_shapes;
  executor_->getOutputShapes(out_shapes);
  size_t classes = 0;
  if (!out_shapes.empty()) {
    classes = 1;
    for (uint64_t d : out_shapes[0]) classes *= d;
  }
  // infer reads the third value of the first output, so fewer than three elements are refused
  // here. A shape of {1, 3} multiplies to 3 and passes.
  if (classes < 3) throw std::runtime_error("HASNet::HASNet(): the first output holds fewer than 3 classes");
  width_ = static_cast<int>(in[3]);
  height_ = static_cast<int>(in[2]);
  std::printf("%d%d", height_, width_);
  std::fflush(stdout);
  // Buffers are counted in bytes, four per float. infer reuses this one and never resizes it.
  inputs_.emplace_back(static_cast<size_t>(width_) * height_ * 3 * 4, 0);
}

std::vector<float> softmax(const float* values, size_t count) {
  std::vector<float> p(values, values + count);
  // max_element on an empty range gives the end iterator, which must not be dereferenced below.
  if (p.empty()) return p;
  const float max = *std::max_element(p.begin(), p.end());
  float sum = 0;
  for (auto& v : p) {
    v = std::exp(v - max);
    sum += v;
  }
  for (auto& v : p) v /= sum;
  return p;
}

int HASNetVINOImpl::infer(const cv::Mat& image, float& score) {
  if (image.rows != height_ || image.cols != width_ || image.type() != CV_8UC3) return -1;
  blob_.clear();
  // Rearranges interleaved pixels into three consecutive planes in the image's own channel order.
  // Values stay in 0 to 255 and are not scaled.
  for (int k = 0; k < 3; ++k) {
    for (int r = 0; r < image.rows; ++r) {
      const uint8_t* row = image.ptr<uint8_t>(r);
      for (int c = 0; c < image.cols; ++c) blob_.push_back(row[c * 3 + k]);
    }
  }
  std::memcpy(inputs_[0].data(), blob_.data(), std::min(inputs_[0].size(), blob_.size() * 4));
  if (!executor_->infer(inputs_, outputs_) || outputs_.empty() || outputs_[0].size() < 3 * 4) {
    return -1;
  }
  const auto p = softmax(reinterpret_cast<const float*>(outputs_[0].data()), outputs_[0].size() / 4);
  // A NaN or infinite logit can make the whole softmax non-finite. Such a result counts as a
  // failed inference, so it never enters a vote.
  if (!std::isfinite(p[2])) return -1;
  score = p[2];
  return 0;
}

// ---- crop ------------------------------------------------------------------------------

HeadCrop headCropRegion(const TrackedBox& box, int fw, int fh) {
  const int cx = static_cast<int>((box.x1 + box.x2) * 0.5f);
  const int cy = static_cast<int>((box.y1 + box.y2) * 0.5f);
  const int w = static_cast<int>(box.x2 - box.x1);
  const int h = static_cast<int>(box.y2 - box.y1);
  // The half side is 2.5 times half the longer box side, with the halving done in integers. For a
  // box from (100, 100) to (140, 150), the centre is (120, 125) and half is 25 * 2.5 = 62.5,
  // giving left 57, right 182, top 62 and bottom 187: a region of 125 x 125.
  const float half = static_cast<float>(std::max(w, h) / 2) * 2.5f;
  const int left = static_cast<int>(static_cast<float>(cx) - half);
  int right = static_cast<int>(half + static_cast<float>(cx));
  const int top = static_cast<int>(static_cast<float>(cy) - half);
  int bottom = static_cast<int>(static_cast<float>(cy) + half);
  HeadCrop crop;
  // Has to be taken before the limits are applied, since afterwards nothing lies outside the
  // frame. A box wholly outside can leave a zero or negative width or height, which score checks
  // for.
  crop.clipped = left < 0 || top < 0 || right > fw - 1 || bottom > fh - 1;
  right = std::min(right, fw - 1);
  bottom = std::min(bottom, fh - 1);
  const int x = std::max(left, 0);
  const int y = std::max(top, 0);
  crop.region = cv::Rect(x, y, right - x, bottom - y);
  return crop;
}

// ---- vote ------------------------------------------------------------------------------

HSClaasifer::HSClaasifer(const std::string& model_path, const std::string& device)
    : network_(HASNet::create(model_path, device)), clock_(steadyNowNs) {}

// An empty clock falls back to the steady clock, because calling an empty std::function throws.
HSClaasifer::HSClaasifer(std::unique_ptr<HASNet> network, Clock clock)
    : network_(std::move(network)), clock_(clock ? std::move(clock) : Clock(steadyNowNs)) {}

bool HSClaasifer::score(const cv::Mat& image, const TrackedBox& box, float& score) {
  if (image.empty()) return false;
  const bool nv12 = image.channels() == 1;
  const int fw = image.cols;
  // The single plane holds the luma rows followed by half as many chroma rows: 1620 rows mean a
  // frame height of 1080.
  const int fh = nv12 ? static_cast<int>(image.rows / 1.5) : image.rows;
  const HeadCrop crop = headCropRegion(box, fw, fh);
  cv::Rect r = crop.region;
  if (nv12) {
    // One chroma pair covers 2 x 2 pixels, so the crop is trimmed to even sides before its planes
    // are stacked.
    r.width -= r.width % 2;
    r.height -= r.height % 2;
    if (r.width < 2 || r.height < 2) return false;
    // Chroma of the region: rows from the plane's frame height on, columns from an even x.
    const int uv_row = fh + r.y / 2;
    // U and V bytes alternate, so the column must be even to start on a U: x = 57 reads from
    // column 56.
    const int uv_col = 2 * (r.x / 2);
    if (uv_row + r.height / 2 > image.rows || uv_col + r.width > fw) return false;
    cv::Mat stacked(r.height + r.height / 2, r.width, CV_8UC1);
    image(r).copyTo(stacked.rowRange(0, r.height));
    image(cv::Rect(uv_col, uv_row, r.width, r.height / 2)).copyTo(stacked.rowRange(r.height, stacked.rows));
    cv::cvtColor(stacked, crop_, cv::COLOR_YUV2BGR_NV12);
  } else {
    if (r.width <= 0 || r.height <= 0) return false;
    crop_ = image(r);
  }
  cv::resize(crop_, resized_, cv::Size(kCropSide, kCropSide), 0, 0, cv::INTER_LINEAR);
  float s = 0;
  const bool inferred = network_->infer(resized_, s) == 0;
  // A crop cut by the frame border is taken as a head with shoulders.
  if (crop.clipped) {
    // This vote stands even if the inference failed, but a region too small to crop has already
    // returned false above.
    score = 1.0f;
    return true;
  }
  if (!inferred) return false;
  score = s;
  return true;
}

void HSClaasifer::update(const cv::Mat& image, std::vector<TrackedBox>& tracks) {
  const int64_t now = clock_();
  const size_t count_at_entry = tracks.size();
  for (auto it = votes_.begin(); it != votes_.end();) {
    // The age must exceed the limit, so an id seen exactly 120 s ago keeps its vote. Expiry runs
    // before the lookups below; an id returning later than that starts again with no scores.
    it = now - it->second.last_seen_ns > kVoteExpiryNs ? votes_.erase(it) : std::next(it);
  }
  bool rejected_any = false;
  size_t i = 0;
  while (i < tracks.size()) {
    // Creates a voting entry for a new id. Map references survive later insertions, and nothing is
    // erased from votes_ inside this loop. Tracks sharing an id share one vote.
    TrackVote& vote = votes_[tracks[i].id];
    vote.last_seen_ns = now;
    if (vote.state == TrackVote::kRejected) {
      // Erasing moves the next track into position i, so i must not advance.
      tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (vote.state == TrackVote::kConfirmed) {
      ++i;
      continue;
    }
    float s = 0;
    // Without a score the count stays put and the undecided track is still withheld.
    if (score(image, tracks[i], s)) vote.scores.push_back(s);
    const size_t n = vote.scores.size();
    if (n >= kEarlyVotes && n < kLateVotes) {
      const auto high = std::count_if(vote.scores.begin(), vote.scores.end(), [](float v) { return v > 0.5f; });
      // With 10 scores, 8 above 0.5 give 0.8 and confirm; 7 do not, and the test repeats as scores
      // arrive, up to 29. This stage cannot reject. A track confirmed here still reaches the erase
      // at the end of the loop, so it is passed on from the next call.
      if (static_cast<float>(high) / static_cast<float>(n) >= 0.8f) {
        vote.state = TrackVote::kConfirmed;
        vote.scores.clear();
      }
    }
    if (vote.scores.size() >= kLateVotes) {
      const auto low = std::count_if(vote.scores.begin(), vote.scores.end(), [](float v) { return v < 0.3f; });
      // At 30 scores the vote ends either way: 21 below 0.3 give 0.7 and reject, 20 confirm.
      // Unlike an early confirmation, this one keeps the track in the current call's list.
      const bool reject = static_cast<float>(low) / static_cast<float>(vote.scores.size()) >= 0.7f;
      vote.scores.clear();
      if (reject) {
        vote.state = TrackVote::kRejected;
        tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(i));
        rejected_any = true;
      } else {
        vote.state = TrackVote::kConfirmed;
        ++i;
      }
      continue;
    }
    tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (rejected_any) {
    qvlite::Logger::log(true, true, "HSClaasifer::update origin_tracks_num: %d, tracks num after filtering: %d",
                        static_cast<int>(count_at_entry), static_cast<int>(tracks.size()));
  }
}
