/*
 * Follows heads from frame to frame with a Kalman filter per box, and reports the tracks that have
 * lasted long enough together with a companion box. COMPTracker::update runs the whole cycle: it
 * sorts and pairs detections, predicts known tracks, matches them in three passes, starts and
 * expires tracks, then rebuilds the tracked, lost and removed lists. The free functions supply the
 * match costs, the state changes that a track shares with its companion, and the list operations,
 * which compare ids. Lists hold shared pointers, so a change made through one list is seen in the
 * others.
 */
#include "COMPTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "Assignment.h"

namespace byte_track {

// ---- single track ----------------------------------------------------------------------

SingleTrack::SingleTrack(float left, float top, float width, float height, float score)
    : box_{left, top, width, height}, score_(score) {}

void SingleTrack::boxFromMean() { KalmanFilter::toBox(mean_, box_); }

void SingleTrack::predict() {
  // A companion that was never started has no filter state to move.
  if (state_ == New) return;
  // Only a track in state Tracked keeps mean component 7; for a lost one it is cleared before each
  // prediction, so it does not carry on while no detection corrects it.
  if (state_ != Tracked) mean_(7) = 0;
  filter_.predict(mean_, covariance_);
  // Association compares detections with where the track is expected now.
  boxFromMean();
}

void SingleTrack::start(uint64_t frame, uint64_t id) {
  filter_.initiate(mean_, covariance_,
                   KalmanFilter::toMeasurement(box_[0], box_[1], box_[2], box_[3]));
  boxFromMean();
  state_ = Tracked;
  id_ = id;
  last_frame_ = frame;
  start_frame_ = frame;
  run_length_ = 0;
}

void SingleTrack::correct(const SingleTrack& other) {
  filter_.update(mean_, covariance_,
                 KalmanFilter::toMeasurement(other.box_[0], other.box_[1], other.box_[2],
                                             other.box_[3]));
  boxFromMean();
}

// Builds a fresh filter state from the track's own box and then corrects it with the new
// detection, so the old position still counts but the old covariance does not. Activation is
// granted at once and the run returns to 0. start_frame_ stays, so the age used by
// dropDuplicateTracks includes the time spent lost.
void SingleTrack::restart(const SingleTrack& other, uint64_t frame, int64_t id) {
  filter_.initiate(mean_, covariance_,
                   KalmanFilter::toMeasurement(box_[0], box_[1], box_[2], box_[3]));
  correct(other);
  state_ = Tracked;
  activated_ = true;
  score_ = other.score_;
  if (id >= 0) id_ = static_cast<uint64_t>(id);
  last_frame_ = frame;
  run_length_ = 0;
}

void SingleTrack::update(const SingleTrack& other, uint64_t frame, uint64_t activation_run) {
  correct(other);
  state_ = Tracked;
  score_ = other.score_;
  last_frame_ = frame;
  // start leaves the run at 0 and does not count itself: with activation_run 30, the thirtieth
  // matched update activates the track.
  ++run_length_;
  if (run_length_ >= activation_run) activated_ = true;
}

// ---- overlap measures ------------------------------------------------------------------

float completeIou(const float* a, const float* b) {
  // The result is the IoU less one penalty for centre distance and one for differing shape, so it
  // can fall below 0 and still ranks boxes that do not overlap. Two 10 x 10 boxes at left 0 and
  // 10, same top, give inter 0, c2 = 400 + 100 = 500 and rho2 = 100, hence about -0.2.
  const float xa = a[0], ya = a[1], wa = std::max(a[2], 0.f), ha = std::max(a[3], 0.f);
  const float xb = b[0], yb = b[1], wb = std::max(b[2], 0.f), hb = std::max(b[3], 0.f);
  const float inter = std::max(std::min(xa + wa, xb + wb) - std::max(xa, xb), 0.f) *
                      std::max(std::min(ya + ha, yb + hb) - std::max(ya, yb), 0.f);
  const float uni = std::max(wa * ha + wb * hb - inter, inter);
  const float iou = inter / (uni + 0.000001f);
  const float cw = std::max(std::max(xa + wa, xb + wb) - std::min(xa, xb), 0.f);
  const float ch = std::max(std::max(ya + ha, yb + hb) - std::min(ya, yb), 0.f);
  const float c2 = cw * cw + ch * ch;
  // dx and dy are twice the centre distances; the factor 0.25 undoes that after squaring.
  const float dx = (2 * xa + wa) - (2 * xb + wb);
  const float dy = (2 * ya + ha) - (2 * yb + hb);
  const float rho2 = 0.25f * (dx * dx + dy * dy);
  const float dv = std::atan(wa / std::max(ha, 0.000001f)) - std::atan(wb / std::max(hb, 0.000001f));
  // Both angles lie between 0 and pi / 2, so the factor, 4 / pi^2, keeps v between 0 and about 1.
  // Boxes of equal proportions give 0.
  const float v = 0.40528473f * dv * dv;
  const float alpha = v / (1.0000009536743164f - iou + v);
  return iou - (rho2 / (c2 + 0.000001f) + alpha * v);
}

// Counts both edge pixels, hence the + 1 on every side. Boxes that just touch therefore overlap by
// one pixel: with edges meeting at 10, iw = 10 - 10 + 1 = 1.
float pixelIou(const float* a, const float* b) {
  const float iw = std::min(a[0] + a[2], b[0] + b[2]) - std::max(a[0], b[0]) + 1;
  if (iw <= 0) return 0;
  const float ih = std::min(a[1] + a[3], b[1] + b[3]) - std::max(a[1], b[1]) + 1;
  if (ih <= 0) return 0;
  const float inter = iw * ih;
  return inter / ((a[2] + 1) * (a[3] + 1) + (b[2] + 1) * (b[3] + 1) - inter);
}

// Dividing by the smaller area makes a companion that lies wholly inside the main box cost about
// 0, however small it is; a plain IoU would penalise the size difference. The tiny addend keeps
// boxes without area from dividing by zero.
float companionCost(const std::vector<float>& m, const std::vector<float>& c) {
  const float mw = std::max(m[2] - m[0], 0.f), mh = std::max(m[3] - m[1], 0.f);
  const float cw = std::max(c[2] - c[0], 0.f), ch = std::max(c[3] - c[1], 0.f);
  const float iw = std::max(std::min(m[2], c[2]) - std::max(m[0], c[0]), 0.f);
  const float ih = std::max(std::min(m[3], c[3]) - std::max(m[1], c[1]), 0.f);
  const float inter = iw * ih;
  return std::max(0.f, 1 - inter / (std::min(mw * mh, cw * ch) + 0.0000001f));
}

namespace {

using Distance = float (*)(const float*, const float*);

CostMatrix distances(const HFTrackList& tracks, const HFTrackList& detections, Distance sim) {
  CostMatrix cost;
  if (tracks.empty() || detections.empty()) return cost;
  cost.assign(tracks.size(), std::vector<float>(detections.size()));
  for (size_t i = 0; i < tracks.size(); ++i) {
    for (size_t j = 0; j < detections.size(); ++j) {
      // With completeIou the similarity can be negative, so this cost can exceed 1.
      cost[i][j] = 1 - sim(tracks[i]->tlwh(), detections[j]->tlwh());
    }
  }
  return cost;
}

void assign(const HFTrackList& tracks, const HFTrackList& detections, Distance sim,
            float threshold, std::vector<Match>& matches, std::vector<int>& unmatched_tracks,
            std::vector<int>& unmatched_detections) {
  assignWithThreshold(distances(tracks, detections, sim), static_cast<int>(tracks.size()),
                      static_cast<int>(detections.size()), threshold, matches, unmatched_tracks,
                      unmatched_detections);
}

// Ids that differ only above bit 31 count as the same track. The signed result also sets the order
// of subtractTracks, where low words from 2^31 upwards sort first.
int32_t low32(const HFTrackPtr& t) { return static_cast<int32_t>(static_cast<uint32_t>(t->id())); }

// Two boxes of one head: they overlap well, or the centre of one lies inside the other.
bool sameHead(const float* a, const float* b) {
  const float acx = a[0] + a[2] / 2, acy = a[1] + a[3] / 2;
  const float bcx = b[0] + b[2] / 2, bcy = b[1] + b[3] / 2;
  const bool a_in_b = acx >= b[0] && acx <= b[0] + b[2] && acy >= b[1] && acy <= b[1] + b[3];
  const bool b_in_a = bcx >= a[0] && bcx <= a[0] + a[2] && bcy >= a[1] && bcy <= a[1] + a[3];
  return a_in_b || b_in_a || pixelIou(a, b) > 0.3f;
}

// A detection still shows the track's head when it has about the head's size and overlaps it;
// a much smaller or larger box that merely lies near it (an eye, the hair, a neighbour) does not.
bool stillTheHead(const SingleTrack& t, const SingleTrack& d) {
  // The negated comparisons turn away NaN heights as well as zero and negative ones before the
  // division.
  if (!(t.height() > 0) || !(d.height() > 0)) return false;
  const float ratio = d.height() / t.height();
  // The bounds are roughly reciprocal, so growth and shrinkage are treated alike: a track 100 high
  // accepts a detection 70 or 150 high, but not one of 50 or 180.
  return ratio > 0.6f && ratio < 1.67f && pixelIou(t.tlwh(), d.tlwh()) > 0.1f;
}

bool hasArea(const std::vector<float>& d) {
  // Also false for NaN corners.
  return d[2] - d[0] > 0 && d[3] - d[1] > 0;
}

HFTrackPtr makeTrack(const std::vector<float>& d) {
  return std::make_shared<HFTrack>(d[0], d[1], std::max(d[2] - d[0], 0.f),
                                   std::max(d[3] - d[1], 0.f), d[4]);
}

SingleTrack makeSingle(const SingleTrack& t) {
  return SingleTrack(t.left(), t.top(), t.width(), t.height(), t.score());
}

void markLostWithCompanions(HFTrack& t) {
  t.markLost();
  for (auto& c : t.companions) c.markLost();
}

void markRemovedWithCompanions(HFTrack& t) {
  t.markRemoved();
  for (auto& c : t.companions) c.markRemoved();
}

void restartWithCompanion(HFTrack& t, const HFTrack& d, uint64_t frame) {
  t.restart(d, frame, -1);
  // If either side has no companion, the track's own stays as it is; updateWithCompanion adopts or
  // restarts it at a later match.
  if (t.companions.size() == 1 && d.companions.size() == 1) {
    t.companions[0].restart(d.companions[0], frame, -1);
  }
}

struct Runs {
  uint64_t activation;
  uint64_t companion;
};

// Updates the track, then brings its companion along: a missing one is added and started, one that
// is not Tracked is restarted, and a followed one is updated. Only the last case lengthens the
// companion's run. Confirmation needs both runs in the same update and is not withdrawn here
// afterwards.
void updateWithCompanion(HFTrack& t, const HFTrack& d, uint64_t frame, Runs runs) {
  t.update(d, frame, runs.activation);
  if (d.companions.size() == 1) {
    if (t.companions.size() != 1) {
      t.companions.push_back(makeSingle(d.companions[0]));
      t.companions.back().start(frame, t.id());
    } else if (t.companions[0].state() != Tracked) {
      t.companions[0].restart(d.companions[0], frame, -1);
    } else {
      t.companions[0].update(d.companions[0], frame, runs.activation);
    }
  }
  if (t.companions.size() == 1 && !t.confirmed) {
    if (t.runLength() >= runs.activation && t.companions[0].runLength() >= runs.companion) {
      t.confirmed = true;
    } else if (d.companions.empty()) {
      // Before confirmation a frame without a companion sets its run back to 0, so the companion
      // updates must be consecutive. Once the track is confirmed, missing companions no longer
      // matter.
      t.companions[0].setRunLength(0);
    }
  }
}

}  // namespace

// ---- list algebra ----------------------------------------------------------------------

HFTrackList joinTracks(const HFTrackList& a, const HFTrackList& b) {
  // Keeps a in full and in order, then adds the tracks of b whose id has not been seen. Tracks
  // that were never started all have id 0 and would collapse into one entry from b, so the lists
  // should hold started tracks.
  std::map<int32_t, bool> seen;
  HFTrackList out;
  for (const auto& t : a) {
    seen[low32(t)] = true;
    out.push_back(t);
  }
  for (const auto& t : b) {
    if (seen.emplace(low32(t), true).second) out.push_back(t);
  }
  return out;
}

HFTrackList subtractTracks(const HFTrackList& a, const HFTrackList& b) {
  // The map orders the result by id rather than by position in a, and keeps the first of several
  // entries with one id.
  std::map<int32_t, HFTrackPtr> keep;
  for (const auto& t : a) keep.emplace(low32(t), t);
  for (const auto& t : b) keep.erase(low32(t));
  HFTrackList out;
  for (auto& [id, t] : keep) out.push_back(t);
  return out;
}

void dropDuplicateTracks(const HFTrackList& a, const HFTrackList& b, HFTrackList& a_out,
                         HFTrackList& b_out) {
  std::vector<char> drop_a(a.size(), 0);
  std::vector<char> drop_b(b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < b.size(); ++j) {
      // Only pairs with a pixel IoU above 0.85 count as duplicates.
      if (1 - pixelIou(a[i]->tlwh(), b[j]->tlwh()) >= 0.15f) continue;
      const auto p = static_cast<int32_t>(a[i]->lastFrame() - a[i]->startFrame());
      const auto q = static_cast<int32_t>(b[j]->lastFrame() - b[j]->startFrame());
      // The track with the longer span from first to last match stays: 40 frames against 12 drops
      // the one in b. A tie drops the one in a.
      if (p > q) {
        drop_b[j] = 1;
      } else {
        drop_a[i] = 1;
      }
    }
  }
  // The results are built aside because update passes the same lists as input and output; writing
  // straight into a_out would change a while it is being read.
  HFTrackList ra;
  HFTrackList rb;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!drop_a[i]) ra.push_back(a[i]);
  }
  for (size_t j = 0; j < b.size(); ++j) {
    if (!drop_b[j]) rb.push_back(b[j]);
  }
  a_out = std::move(ra);
  b_out = std::move(rb);
}

// ---- tracker ---------------------------------------------------------------------------

void COMPTracker::mergeConfirmedDuplicates() {
  // Two confirmed tracks on one head: the older identifier stays, the younger track goes.
  std::vector<char> drop(tracked_.size(), 0);
  // Checked again on every inner step, so the scan for i stops as soon as i itself has been
  // dropped as the younger one.
  auto live = [&](size_t i) { return !drop[i] && tracked_[i]->confirmed && tracked_[i]->state() == Tracked; };
  for (size_t i = 0; i < tracked_.size(); ++i) {
    for (size_t j = i + 1; j < tracked_.size() && live(i); ++j) {
      if (!live(j) || !sameHead(tracked_[i]->tlwh(), tracked_[j]->tlwh())) continue;
      const size_t younger = tracked_[i]->id() > tracked_[j]->id() ? i : j;
      markRemovedWithCompanions(*tracked_[younger]);
      removed_.push_back(tracked_[younger]);
      drop[younger] = 1;
    }
  }
  HFTrackList kept;
  for (size_t i = 0; i < tracked_.size(); ++i) {
    if (!drop[i]) kept.push_back(tracked_[i]);
  }
  tracked_ = std::move(kept);
}

COMPTracker::COMPTracker(const int& frame_rate, const int& track_buffer,
                         const float& track_thresh, const float& high_thresh,
                         const float& match_thresh)
    : track_thresh_(track_thresh),
      high_thresh_(high_thresh),
      match_thresh_(match_thresh),
      track_buffer_(track_buffer) {
  setFrameRate(frame_rate);
}

void COMPTracker::setFrameRate(int frame_rate) {
  frame_rate_ = frame_rate;
  // At 15 frames per second share is 0.5: a buffer of 90 becomes 45 frames, and the runs of 30 and
  // 10 become 15 and 5. Clamping at 0 keeps a negative product from being converted to an unsigned
  // value.
  const double share = static_cast<double>(frame_rate) / kNominalFrameRate;
  max_time_lost_ = static_cast<uint64_t>(std::max(0.0, std::floor(share * track_buffer_)));
  // A run spans the same time at any rate, and at least one update.
  auto scaled = [share](uint64_t run) {
    return static_cast<uint64_t>(std::max(1.0, std::ceil(share * static_cast<double>(run))));
  };
  activation_run_ = scaled(kActivationRun);
  companion_run_ = scaled(kCompanionRun);
}

// Ids start again from 1 after this, so tracks a caller still holds from before can share an id
// with new ones. Thresholds and frame rate stay.
void COMPTracker::reset() {
  frame_number_ = 0;
  last_id_ = 0;
  tracked_.clear();
  lost_.clear();
  removed_.clear();
}

void COMPTracker::update(const std::vector<std::vector<float>>& detections, HFTrackList& out) {
  // 1. Sorting into main and companion detections.
  std::vector<const std::vector<float>*> mains;
  std::vector<const std::vector<float>*> companions;
  // Every length is checked before anything changes, so a refused frame neither ages tracks nor
  // advances the frame number.
  for (const auto& d : detections) {
    if (d.size() != 6 && d.size() != 8) {
      std::printf("Error: Not supported new_rois.size() (%d)\n", static_cast<int>(d.size()));
      return;
    }
  }
  for (const auto& d : detections) {
    if (!hasArea(d)) continue;
    // In the 6-value form the larger of the last two values decides, and a tie makes a companion.
    // The 8-value form yields main detections only, or nothing.
    if (d.size() == 6) {
      (d[5] >= d[4] ? companions : mains).push_back(&d);
    } else if (d[5] >= d[6]) {
      mains.push_back(&d);
    }
  }

  // 2. Pairing: a companion must cover more than 80% of the smaller box.
  std::vector<int> partner(mains.size(), -1);
  if (!mains.empty() && !companions.empty()) {
    constexpr double kForbidden = 1000.0;
    const int rows = static_cast<int>(mains.size());
    const int cols = static_cast<int>(companions.size());
    std::vector<double> cost(static_cast<size_t>(rows) * cols);
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < cols; ++j) {
        const double c = companionCost(*mains[i], *companions[j]);
        // The solver may still hand out a forbidden cell when a row has no better choice, so the
        // high cost only discourages it; the test after solving discards such pairs. Comparing for
        // equality works because the stored value is this same constant.
        cost[static_cast<size_t>(i) * cols + j] = c >= 0.2 ? kForbidden : c;
      }
    }
    std::vector<int> assignment;
    solveHungarian(cost, rows, cols, assignment);
    for (int i = 0; i < rows; ++i) {
      const int j = assignment[i];
      if (j >= 0 && cost[static_cast<size_t>(i) * cols + j] != kForbidden) partner[i] = j;
    }
  }

  // 3. The frame counts only once the detections are accepted.
  const uint64_t f = ++frame_number_;

  // 4. Detection tracks, split by the partner's score when there is one.
  HFTrackList high;
  HFTrackList low;
  for (size_t i = 0; i < mains.size(); ++i) {
    auto t = makeTrack(*mains[i]);
    // The companion's score replaces the main one for this split only. With a threshold of 0.5, a
    // main score of 0.9 and a companion score of 0.3 land in low, which can keep a track alive but
    // never starts one.
    float split = (*mains[i])[4];
    if (partner[i] >= 0) {
      const auto& c = *companions[partner[i]];
      t->companions.push_back(*makeTrack(c));
      split = c[4];
    }
    (split >= track_thresh_ ? high : low).push_back(std::move(t));
  }

  // 5. Unconfirmed tracks take part only in the third pass.
  HFTrackList unconfirmed;
  HFTrackList activated;
  for (const auto& t : tracked_) (t->activated() ? activated : unconfirmed).push_back(t);
  HFTrackList pool = joinTracks(activated, lost_);

  // 6. Prediction, of the unconfirmed tracks as well: a person who keeps moving must still
  // match where the track expects them.
  for (const auto* list : {&pool, &unconfirmed}) {
    for (const auto& t : *list) {
      t->predict();
      for (auto& c : t->companions) c.predict();
    }
  }

  HFTrackList current;
  HFTrackList refound;
  HFTrackList newly_lost;
  HFTrackList newly_removed;
  const Runs runs{activation_run_, companion_run_};
  // Returns true for a track that was being followed and false for a lost one that has just been
  // restarted; the callers sort it into current or refound accordingly.
  auto matched = [&](HFTrack& t, const HFTrack& d) {
    if (t.state() != Tracked) {
      restartWithCompanion(t, d, f);
      return false;
    }
    updateWithCompanion(t, d, f, runs);
    return true;
  };

  // 7. Pass 1: high detections against the pool by complete-IoU.
  std::vector<Match> matches;
  std::vector<int> unmatched_tracks;
  std::vector<int> unmatched_dets;
  assign(pool, high, completeIou, match_thresh_, matches, unmatched_tracks, unmatched_dets);
  for (const auto& [ti, di] : matches) {
    const auto& t = pool[ti];
    // The complete-IoU cost accepts boxes that do not overlap at all; a track does not move
    // onto something that is no longer its head.
    if (!stillTheHead(*t, *high[di])) {
      unmatched_tracks.push_back(ti);
      unmatched_dets.push_back(di);
      continue;
    }
    (matched(*t, *high[di]) ? current : refound).push_back(t);
  }
  // Rejected pairs were appended at the end; sorting restores list order, which the remaining
  // lists inherit.
  std::sort(unmatched_tracks.begin(), unmatched_tracks.end());
  std::sort(unmatched_dets.begin(), unmatched_dets.end());
  HFTrackList remaining_dets;
  for (int di : unmatched_dets) remaining_dets.push_back(high[di]);
  HFTrackList remaining_tracks;
  for (int ti : unmatched_tracks) {
    // Lost tracks get only the first pass. Those left unmatched simply stay in lost_ until they
    // match or expire.
    if (pool[ti]->state() == Tracked) remaining_tracks.push_back(pool[ti]);
  }

  // 8. Pass 2: low detections keep the remaining tracked tracks alive.
  matches.clear();
  unmatched_tracks.clear();
  unmatched_dets.clear();
  // A limit of 0.5 on 1 - IoU asks for more than half overlap. Low detections left over here are
  // not used again.
  assign(remaining_tracks, low, pixelIou, 0.5f, matches, unmatched_tracks, unmatched_dets);
  for (const auto& [ti, di] : matches) {
    const auto& t = remaining_tracks[ti];
    (matched(*t, *low[di]) ? current : refound).push_back(t);
  }
  for (int ti : unmatched_tracks) {
    const auto& t = remaining_tracks[ti];
    if (t->state() != Lost) {
      markLostWithCompanions(*t);
      newly_lost.push_back(t);
    }
  }

  // 9. Pass 3: unconfirmed tracks must match on every frame.
  matches.clear();
  unmatched_tracks.clear();
  unmatched_dets.clear();
  assign(unconfirmed, remaining_dets, pixelIou, 0.7f, matches, unmatched_tracks, unmatched_dets);
  for (const auto& [ti, di] : matches) {
    updateWithCompanion(*unconfirmed[ti], *remaining_dets[di], f, runs);
    current.push_back(unconfirmed[ti]);
  }
  // One missed frame ends a track that is not yet activated; it never passes through the lost
  // list.
  for (int ti : unmatched_tracks) {
    markRemovedWithCompanions(*unconfirmed[ti]);
    newly_removed.push_back(unconfirmed[ti]);
  }

  // 10. New tracks; their companions start at the next match. No track is born on a head
  // that a confirmed track already follows.
  auto followed = [&](const HFTrack& d) {
    // Ageing comes after this step, so a lost track that expires in this frame still blocks a new
    // one on its head.
    for (const auto* list : {&current, &refound, &lost_, &newly_lost}) {
      for (const auto& t : *list) {
        if (t->confirmed && t->state() != Removed && sameHead(t->tlwh(), d.tlwh())) return true;
      }
    }
    return false;
  };
  for (int di : unmatched_dets) {
    const auto& t = remaining_dets[di];
    if (t->score() < high_thresh_ || followed(*t)) continue;
    // The detection object itself becomes the track. An id is spent only on a track that really
    // starts, and its companion stays New, so predict leaves it alone until the next match
    // restarts it.
    t->start(f, ++last_id_);
    current.push_back(t);
  }

  // 11. Ageing.
  for (const auto& t : lost_) {
    // Tracks refound in this frame are still in lost_, but their last frame is now f, so the
    // difference is 0. With a limit of 90, a track last matched in frame 100 is removed in frame
    // 191.
    if (f - t->lastFrame() > max_time_lost_) {
      markRemovedWithCompanions(*t);
      newly_removed.push_back(t);
    }
  }

  // 12. Lists. This frame's removals leave the lost list now, so a removed track never
  // re-enters the pool.
  tracked_ = joinTracks(current, refound);
  removed_ = std::move(newly_removed);
  // Refound tracks leave the lost list first, then this frame's losses join it, and expired tracks
  // go last.
  lost_ = subtractTracks(joinTracks(subtractTracks(lost_, tracked_), newly_lost), removed_);
  dropDuplicateTracks(tracked_, lost_, tracked_, lost_);
  // Must follow the assignment to removed_ above, because it appends the tracks it drops to that
  // list.
  mergeConfirmedDuplicates();

  // 13. Report.
  for (const auto& t : tracked_) {
    // The caller shares these objects with the tracker, so their boxes and states change with the
    // next update.
    if (t->confirmed && t->state() == Tracked) out.push_back(t);
  }
}

}  // namespace byte_track
