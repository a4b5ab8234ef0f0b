#pragma once
// byte_track::COMPTracker: turns the detections of one frame into stable, numbered person
// tracks. Every person track carries a companion track (the second detection the detector
// pairs with a head); a track is reported only once it and its companion have both been
// followed long enough.
//
// Threading: none inside. One tracker is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "KalmanFilter.h"

namespace byte_track {

enum TrackState : uint32_t { New = 0, Tracked = 1, Lost = 2, Removed = 3 };

// The frame rate the run lengths below are given for.
inline constexpr int kNominalFrameRate = 30;
// Updates a track needs in a row before it is activated, and a companion before its person is
// confirmed, at the nominal frame rate; a tracker fed fewer frames a second needs
// proportionally fewer.
inline constexpr uint64_t kActivationRun = 30;
inline constexpr uint64_t kCompanionRun = 10;

class SingleTrack {
 public:
  SingleTrack(float left, float top, float width, float height, float score);

  void predict();
  void start(uint64_t frame, uint64_t id);
  // id < 0 keeps the identifier.
  void restart(const SingleTrack& other, uint64_t frame, int64_t id = -1);
  // The track is activated once its run length reaches activation_run.
  void update(const SingleTrack& other, uint64_t frame, uint64_t activation_run = kActivationRun);
  void markLost() { state_ = Lost; }
  void markRemoved() { state_ = Removed; }

  const float* tlwh() const { return box_; }
  float left() const { return box_[0]; }
  float top() const { return box_[1]; }
  float width() const { return box_[2]; }
  float height() const { return box_[3]; }
  uint32_t state() const { return state_; }
  bool activated() const { return activated_; }
  float score() const { return score_; }
  uint64_t id() const { return id_; }
  uint64_t lastFrame() const { return last_frame_; }
  uint64_t startFrame() const { return start_frame_; }
  uint64_t runLength() const { return run_length_; }
  void setRunLength(uint64_t run) { run_length_ = run; }

 private:
  void boxFromMean();
  void correct(const SingleTrack& other);

  KalmanFilter filter_{1.f / 20, 1.f / 160};
  KalmanFilter::Mean mean_ = KalmanFilter::Mean::Zero();
  KalmanFilter::Covariance covariance_ = KalmanFilter::Covariance::Zero();
  float box_[4];
  uint32_t state_ = New;
  bool activated_ = false;
  float score_;
  uint64_t id_ = 0;
  uint64_t last_frame_ = 0;
  uint64_t start_frame_ = 0;
  uint64_t run_length_ = 0;
};

class HFTrack : public SingleTrack {
 public:
  using SingleTrack::SingleTrack;
  // Empty or exactly one entry; entries are only ever added to an empty list.
  std::vector<SingleTrack> companions;
  bool confirmed = false;
};

using HFTrackPtr = std::shared_ptr<HFTrack>;
using HFTrackList = std::vector<HFTrackPtr>;

class COMPTracker {
 public:
  // frame_rate is the rate of the frames update is given; track_buffer is how many frames a
  // lost track is kept at the nominal rate.
  COMPTracker(const int& frame_rate, const int& track_buffer, const float& track_thresh,
              const float& high_thresh, const float& match_thresh);

  // Rescales the time a lost track is kept and the runs needed for activation and
  // confirmation to the rate of the frames update is given from now on. Tracks keep their
  // state.
  void setFrameRate(int frame_rate);
  int frameRate() const { return frame_rate_; }
  uint64_t maxTimeLost() const { return max_time_lost_; }

  // Appends the tracks reported for this frame to out (does not clear it). Detections of a
  // length other than 6 or 8 skip the whole frame. Detections without area never enter
  // tracking. Every live track is predicted before association; a track follows only
  // detections of about its own size that overlap it; no track is born on the head of a
  // confirmed track, and of two confirmed tracks on one head the older stays.
  virtual void update(const std::vector<std::vector<float>>& detections, HFTrackList& out);
  virtual void reset();

  uint64_t frameNumber() const { return frame_number_; }
  const HFTrackList& trackedTracks() const { return tracked_; }
  const HFTrackList& lostTracks() const { return lost_; }
  const HFTrackList& removedTracks() const { return removed_; }

 protected:
  ~COMPTracker() = default;

 private:
  void mergeConfirmedDuplicates();

  float track_thresh_;
  float high_thresh_;
  float match_thresh_;
  int track_buffer_;
  int frame_rate_ = kNominalFrameRate;
  uint64_t max_time_lost_ = 0;
  uint64_t activation_run_ = kActivationRun;
  uint64_t companion_run_ = kCompanionRun;
  uint64_t frame_number_ = 0;
  uint64_t last_id_ = 0;
  HFTrackList tracked_;
  HFTrackList lost_;
  // Only the last frame's removals: ids are never reused, so nothing older can reach the lost
  // list again.
  HFTrackList removed_;
};

// List algebra, identifiers compared by their low 32 bits.
HFTrackList joinTracks(const HFTrackList& a, const HFTrackList& b);
HFTrackList subtractTracks(const HFTrackList& a, const HFTrackList& b);
void dropDuplicateTracks(const HFTrackList& a, const HFTrackList& b, HFTrackList& a_out,
                         HFTrackList& b_out);

// Overlap measures on (left, top, width, height) boxes.
float completeIou(const float* a, const float* b);
float pixelIou(const float* a, const float* b);
// 1 - overlap / smaller area, on (x1, y1, x2, y2) boxes.
float companionCost(const std::vector<float>& main_box, const std::vector<float>& companion_box);

}  // namespace byte_track
