/*
 * Turns head boxes into crop rectangles that stay still while the framing is good enough and glide
 * when it is not. groupCrop and personCrop work out the wanted centre and size for one frame, pass
 * them to a state object that lives across calls, then build the rectangle from the smoothed
 * values it holds. That state alternates between following (settled_ is false: sizes are averaged,
 * the centre is eased) and holding, where a timed review or a misplaced head reopens following.
 * MovementDetector can postpone that reopening while the subject still moves.
 */
#include "CropSmoothing.h"

#include "FramingClock.h"
#include "FramingTunables.h"

#include <algorithm>
#include <cmath>

namespace af {
namespace {

// Bounds the sample storage of a detector given an absurd window.
constexpr uint32_t kMaxDetectorSamples = 30 * 3600;
constexpr uint32_t kMaxSizeHistory = 10000;

constexpr float kDivisorGuard = 0.00001f;
constexpr int64_t kMs = 1'000'000;

// Halves are whole pixels, so an odd size loses one: a width of 101 gives a box 100 wide.
BoxF centred(float cx, float cy, int w, int h) {
    const int hw = w / 2;
    const int hh = h / 2;
    return {cx - static_cast<float>(hw), cy - static_cast<float>(hh), cx + static_cast<float>(hw),
            cy + static_cast<float>(hh)};
}

// Touching edges count as inside.
bool contains(const BoxF& outer, const BoxF& inner) {
    return outer.x1 <= inner.x1 && inner.x2 <= outer.x2 && outer.y1 <= inner.y1 && inner.y2 <= outer.y2;
}

bool disjoint(const BoxF& a, const BoxF& b) {
    return a.x2 < b.x1 || b.x2 < a.x1 || a.y2 < b.y1 || b.y2 < a.y1;
}

// Rounds the crop, then shifts it inside the frame without changing its size.
CropRect placeInFrame(float x1, float y1, float x2, float y2, int frame_w, int frame_h) {
    x1 = std::round(x1);
    x2 = std::round(x2);
    y1 = std::round(y1);
    y2 = std::round(y2);
    const auto fw = static_cast<float>(frame_w);
    const auto fh = static_cast<float>(frame_h);
    // Right and bottom overshoot is corrected first and left and top last, so the corner never
    // ends below 0. In a 1920 wide frame, 1500..2000 becomes 1420..1920.
    if (y2 > fh) {
        y1 -= y2 - fh;
        y2 = fh;
    }
    if (x2 > fw) {
        x1 -= x2 - fw;
        x2 = fw;
    }
    if (y1 < 0) {
        y2 -= y1;
        y1 = 0;
    }
    if (x1 < 0) {
        x2 -= x1;
        x1 = 0;
    }
    return {truncToInt(x1), truncToInt(y1), truncToInt(x2), truncToInt(y2)};
}

// Largest size of aspect a (width / height) covering w x h, at least the given minimums,
// limited to the frame.
void fitSize(float a, float w, float h, float min_w, float min_h, int frame_w, int frame_h, int& out_w,
             int& out_h) {
    float cw;
    float ch;
    // The side that is too short for the aspect is the one extended. With a = 2, a 400 x 300 box
    // needs 600 of width, so the height decides and the result is 600 x 300. Only the deciding
    // side is raised to its minimum; the other follows from the aspect.
    if (a * h > w) {
        ch = std::max(min_h, h);
        cw = a * ch;
    } else {
        cw = std::max(min_w, w);
        ch = cw / a;
    }
    // The frame limit wins over covering the box. With a = 0.5625 in a 1920 x 1080 frame, a 1500 x
    // 1000 box first gives 1500 x 2667, then 607 x 1080. The height step can only shrink the
    // width, so the first limit still holds.
    if (cw > static_cast<float>(frame_w)) {
        cw = static_cast<float>(frame_w);
        ch = static_cast<float>(frame_w) / a;
    }
    if (ch > static_cast<float>(frame_h)) {
        ch = static_cast<float>(frame_h);
        cw = a * static_cast<float>(frame_h);
    }
    out_w = truncToInt(cw);
    out_h = truncToInt(ch);
}

}  // namespace

// Edges are inclusive, hence the + 1. Boxes spanning 0..9 and 5..14 in x, both 0..9 in y, share 50
// of 150 pixels: 0.33.
float boxIoU(const BoxF& a, const BoxF& b) {
    float iw = std::min(a.x2, b.x2) - std::max(a.x1, b.x1) + 1.0f;
    float ih = std::min(a.y2, b.y2) - std::max(a.y1, b.y1) + 1.0f;
    // Written as a negated test so that a NaN also becomes 0.
    if (!(iw > 0)) iw = 0;
    if (!(ih > 0)) ih = 0;
    const float inter = iw * ih;
    const float total = (a.x2 - a.x1 + 1.0f) * (a.y2 - a.y1 + 1.0f) + (b.x2 - b.x1 + 1.0f) * (b.y2 - b.y1 + 1.0f) - inter;
    return total > 0 ? inter / total : 0.0f;
}

// Centres both boxes on the origin, so that position drops out and only the difference in size
// lowers the result.
float sizeIoU(const BoxF& a, const BoxF& b) {
    auto atOrigin = [](const BoxF& box) {
        const float hw = (box.x2 - box.x1) / 2.0f;
        const float hh = (box.y2 - box.y1) / 2.0f;
        return BoxF{-hw, -hh, hw, hh};
    };
    return boxIoU(atOrigin(a), atOrigin(b));
}

// A window of zero or less selects kMovingSeconds. The histories start with dummy limits and are
// replaced in the body, where seconds_ is known.
MovementDetector::MovementDetector(float seconds)
    : centres_(0, 0), areas_(0, 0), seconds_(seconds > 0 ? seconds : kMovingSeconds) {
    const int64_t window_ms = secondsToMs(seconds_);
    // Allows 30 samples per second of window: 2 seconds ask for 60.
    const uint32_t max_count = toCount(seconds_ * 30.0f, kMaxDetectorSamples);
    centres_ = TimedHistory<PointF>(window_ms, max_count);
    areas_ = TimedHistory<float>(window_ms, max_count);
}

// Records one sample and advances state_: 0 means too few samples, 1 means the window is being
// timed, 2 means ready. Areas are stored as a share of the frame, so one threshold serves every
// resolution.
void MovementDetector::update(float cx, float cy, int w, int h, int frame_w, int frame_h, int64_t now_ns) {
    if (frame_w != frame_w_ || frame_h != frame_h_) {
        frame_w_ = frame_w;
        frame_h_ = frame_h;
        diagonal_ = std::sqrt(static_cast<float>(frame_w) * static_cast<float>(frame_w) +
                              static_cast<float>(frame_h) * static_cast<float>(frame_h));
    }
    centres_.push({cx, cy}, now_ns);
    const float frame_area = static_cast<float>(frame_w) * static_cast<float>(frame_h);
    areas_.push(static_cast<float>(w) * static_cast<float>(h) / (frame_area + kDivisorGuard), now_ns);
    if (centres_.size() < 2 || areas_.size() < 2) {
        state_ = 0;
    } else if (state_ >= 2) {
        // ready: stays so while both histories hold two samples
    } else if (state_ == 0) {
        // Timing starts at the first update that finds two samples in both histories, not at the
        // first sample.
        state_ = 1;
        start_ns_ = now_ns;
    } else if (now_ns - start_ns_ > secondsToNs(seconds_)) {
        state_ = 2;
    }
}

bool MovementDetector::moving() const {
    // Until a full window has been observed the answer is "moving", which keeps callers from
    // acting on too little evidence.
    if (state_ < 2) return true;
    const PointF spread = centres_.range();
    if (std::sqrt(spread[0] * spread[0] + spread[1] * spread[1]) / (diagonal_ + kDivisorGuard) >
        kMovingCenterThreshold)
        return true;
    // Despite the constant's name, this compares the spread of the wanted area as a share of the
    // frame, not an overlap.
    return areas_.range() > kMovingIouThreshold;
}

void MovementDetector::reset() {
    state_ = 0;
    centres_.clear();
    areas_.clear();
}

CropFollower::CropFollower(int32_t history_limit, int64_t now)
    : sizes_(history_limit), reframe_ns_(now), fit_ns_(now) {}

// Centre, size and timestamps stay as they are; the update that runs with initialised_ false sets
// them again.
void CropFollower::clearFlags() {
    initialised_ = false;
    settled_ = false;
    review_count_ = 0;
    sizes_.clear();
}

// Sizes averaged for another aspect would distort the crop, so they are dropped and following
// restarts. Exact comparison works because equal destination sizes give the same quotient.
void CropFollower::adoptAspect(float aspect, int64_t now) {
    if (aspect == aspect_) return;
    aspect_ = aspect;
    sizes_.clear();
    settled_ = false;
    reframe_ns_ = now;
}

// Averaging over the history makes the zoom gradual. Clearing the review count brings the next
// review back to its shortest delay.
void CropFollower::followSize(int wanted_w, int wanted_h) {
    review_count_ = 0;
    sizes_.push(wanted_w, wanted_h);
    const PointF mean = sizes_.mean();
    width_ = truncToInt(mean[0]);
    height_ = truncToInt(mean[1]);
}

// Covers a fixed share of the remaining distance per call. At 0.167, an offset of 100 pixels
// becomes 83.3, then 69.4; at 0 the centre holds. The speed therefore depends on the call rate.
void CropFollower::moveCentre(PointF c, float factor) {
    cx_ += (c[0] - cx_) * factor;
    cy_ += (c[1] - cy_) * factor;
}

// The 0 makes movement_ use the default window, while startup_ watches for 2 seconds.
GroupCropState::GroupCropState() : CropFollower(20, nowNs()), movement_(0.0f), startup_(2.0f) {}

void GroupCropState::reset() {
    clearFlags();
    movement_.reset();
    startup_.reset();
}

// Here aspect is height / width, the inverse of the one fitSize takes. The caller supplies the
// wanted framing, and u is the union of the bare boxes, without padding.
void GroupCropState::update(PointF c, int wanted_w, int wanted_h, const BoxF& u, int frame_w, int frame_h,
                            float aspect, int64_t now) {
    movement_.update(c[0], c[1], wanted_w, wanted_h, frame_w, frame_h, now);
    const bool moving = movement_.moving();
    if (!initialised_) {
        startup_.update(c[0], c[1], wanted_w, wanted_h, frame_w, frame_h, now);
        if (!startup_.moving()) {
            reframe_ns_ = fit_ns_ = now;
            initialised_ = true;
        }
        // Until the scene is still, show the largest centred crop of the destination aspect.
        width_ = std::min(truncToInt(static_cast<float>(frame_h) / (aspect + kDivisorGuard)), frame_w);
        // For a 1920 x 1080 frame and a 9:16 portrait output (aspect 1.778), the crop is 607 x
        // 1080.
        height_ = std::min(truncToInt(static_cast<float>(frame_w) * aspect), frame_h);
        cx_ = static_cast<float>(frame_w) / 2.0f;
        cy_ = static_cast<float>(frame_h) / 2.0f;
        // Putting the wide size in the history makes the first followed sizes average with it, so
        // the zoom starts gently.
        sizes_.push(width_, height_);
        aspect_ = aspect;
        return;
    }
    adoptAspect(aspect, now);
    const BoxF current = centred(cx_, cy_, width_, height_);
    const BoxF wanted = centred(c[0], c[1], wanted_w, wanted_h);
    // Compares sizes only; position is judged by whether the crop contains u.
    const float overlap = sizeIoU(current, wanted);
    float factor = 0.0f;
    if (!settled_) {
        factor = 0.167f;
        followSize(wanted_w, wanted_h);
        // Following lasts more than a second even when the size already matches, which gives the
        // centre time to arrive.
        if (now - reframe_ns_ > 1000 * kMs && overlap > 0.98f) {
            settled_ = true;
            fit_ns_ = now;
        }
    } else if (contains(current, u) && overlap >= 0.725f) {
        // Measured from the last reframing, which a passed review does not change: reviews fall
        // after 12, 20, 28 seconds and so on.
        const int64_t review_ns = (12000 + 8000 * static_cast<int64_t>(review_count_)) * kMs;
        if (now - reframe_ns_ > review_ns && !moving) {
            // An overlap from 0.725 up to 0.85 is tolerated between reviews but corrected at one.
            if (overlap < 0.85f) {
                reframe_ns_ = now;
                settled_ = false;
            } else {
                ++review_count_;
            }
        } else {
            fit_ns_ = now;
        }
    } else if (now - fit_ns_ > 5000 * kMs && !moving) {
        // Reached after more than 5 seconds without a good fit and with the scene still, so a
        // brief excursion does not move the crop.
        reframe_ns_ = now;
        settled_ = false;
    }
    moveCentre(c, factor);
}

PersonCropState::PersonCropState()
    : CropFollower(static_cast<int32_t>(toCount(kPeopleHistorySizeFrames, kMaxSizeHistory)), nowNs()),
      movement_(0.0f) {}

void PersonCropState::reset() {
    clearFlags();
    movement_.reset();
    ids_.clear();
}

void PersonCropState::update(PointF c, int wanted_w, int wanted_h, const BoxF& head, int frame_w, int frame_h,
                             bool present, float aspect, std::span<const int32_t> ids, int64_t now) {
    // A changed id list means other people, so their framing starts afresh. An empty stored list
    // adopts the new one without a reset; personCrop passes no ids.
    if (!ids_.empty() && !std::equal(ids_.begin(), ids_.end(), ids.begin(), ids.end())) {
        reset();
    }
    ids_.assign(ids.begin(), ids.end());
    movement_.update(c[0], c[1], wanted_w, wanted_h, frame_w, frame_h, now);
    // Unlike the group, a person is framed at the wanted place and size at once, with no startup
    // wait.
    if (!initialised_) {
        sizes_.push(wanted_w, wanted_h);
        cx_ = c[0];
        cy_ = c[1];
        width_ = wanted_w;
        height_ = wanted_h;
        reframe_ns_ = fit_ns_ = now;
        aspect_ = aspect;
        initialised_ = true;
    }
    adoptAspect(aspect, now);
    const BoxF current = centred(cx_, cy_, width_, height_);
    const BoxF wanted = centred(c[0], c[1], wanted_w, wanted_h);
    // Position counts here as well as size, unlike in the group state.
    const float overlap = boxIoU(current, wanted);
    float factor = 0.0f;
    if (!settled_) {
        factor = kPeopleTrackingSpeed1;
        followSize(wanted_w, wanted_h);
        const int64_t age = now - reframe_ns_;
        // A close match settles after 0.1 seconds; a looser one is accepted after 0.6, so
        // following does not chase small differences for long.
        if ((age > 100 * kMs && overlap > 0.95f) || (age > 600 * kMs && overlap > 0.85f)) {
            settled_ = true;
            fit_ns_ = now;
        }
    } else {
        const float threshold = several_tiles_ ? kPeopleUnStableThresh : kPeopleUnStableThresh4RTT;
        const float review_threshold = several_tiles_ ? kPeopleLoopThresh : kPeopleLoopThresh4RTT;
        // With a single tile movement is ignored, so it postpones neither a review nor a
        // reframing.
        const bool moving = several_tiles_ && movement_.moving();
        if (contains(last_drawn_, head) && overlap >= threshold) {
            // Each passed review adds 8 seconds to the time, counted from the last reframing, at
            // which the next is due.
            const int64_t review_ns =
                secondsToNs(kPeopleLoopSec) + 8000 * static_cast<int64_t>(review_count_) * kMs;
            if (now - reframe_ns_ > review_ns && !moving) {
                if (overlap < review_threshold) {
                    settled_ = false;
                    reframe_ns_ = now;
                } else {
                    ++review_count_;
                }
            } else {
                fit_ns_ = now;
            }
        } else {
            // With several tiles, a poor fit must outlast kPeopleMinStableSec before the crop may
            // move; a single tile reacts on the same call. An absent person's crop is not
            // reopened.
            const bool holding = several_tiles_ && !(now - fit_ns_ > secondsToNs(kPeopleMinStableSec));
            if (!holding && !moving && present) {
                settled_ = false;
                reframe_ns_ = now;
                if (disjoint(head, last_drawn_)) {
                    // The head left the picture: jump instead of sliding across the room.
                    cx_ = c[0];
                    cy_ = c[1];
                    width_ = wanted_w;
                    height_ = wanted_h;
                    // Filling the history with the new size stops older sizes from pulling the
                    // next averages back.
                    sizes_.fill(wanted_w, wanted_h);
                }
            }
        }
    }
    moveCentre(c, factor);
}

// Without boxes the whole frame is the wanted region. An output size of zero or less returns the
// full frame and leaves the state untouched, which also avoids dividing by zero below.
CropRect groupCrop(int src_w, int src_h, int dst_w, int dst_h, std::span<const BoxF> boxes,
                   GroupCropState& state, int64_t now) {
    if (dst_w <= 0 || dst_h <= 0) return {0, 0, src_w, src_h};
    const auto fw = static_cast<float>(src_w);
    const auto fh = static_cast<float>(src_h);
    float left = 0, top = 0, right = fw, bottom = fh;
    BoxF u{0, 0, fw, fh};
    if (!boxes.empty()) {
        // Inverted limits let the first box replace them. They collect the padded boxes, while u
        // collects the bare ones.
        left = fw;
        top = fh;
        right = 0;
        bottom = 0;
        u = boxes.front();
        for (const BoxF& b : boxes) {
            const float bw = b.x2 - b.x1;
            const float bh = b.y2 - b.y1;
            left = std::min(left, b.x1 - bw * kPersonLeftRatioGroup);
            right = std::max(right, b.x2 + bw * kPersonRightRatioGroup);
            top = std::min(top, b.y1 - bh * kPersonTopRatioGroup);
            bottom = std::max(bottom, b.y2 + bh * kPersonBottomRatioGroup);
            u = {std::min(u.x1, b.x1), std::min(u.y1, b.y1), std::max(u.x2, b.x2), std::max(u.y2, b.y2)};
        }
    }
    bottom = std::min(bottom, fh);
    right = std::min(right, fw);
    top = std::max(top, 0.0f);
    left = std::max(left, 0.0f);

    const float a = static_cast<float>(dst_w) / static_cast<float>(dst_h);
    int want_w = 0;
    int want_h = 0;
    // The minimums limit enlargement: where the width decides, a ratio of 0.5 and a 1280 wide
    // output keep the crop at least 640 wide, unless the frame is smaller.
    fitSize(a, right - left, bottom - top, static_cast<float>(dst_w) * kMinEnlargeWidthRatio,
            static_cast<float>(dst_h) * kMinEnlargeHeightRatio, src_w, src_h, want_w, want_h);
    const PointF centre{(left + right) / 2.0f, (top + bottom) / 2.0f};
    state.update(centre, want_w, want_h, u, src_w, src_h, static_cast<float>(dst_h) / static_cast<float>(dst_w),
                 now);

    // Float halves keep an odd width whole, unlike centred().
    const float hw = static_cast<float>(state.width()) / 2.0f;
    const float hh = static_cast<float>(state.height()) / 2.0f;
    return placeInFrame(state.cx() - hw, state.cy() - hh, state.cx() + hw, state.cy() + hh, src_w, src_h);
}

// Returns the share of the crop height that lies above the head's centre. The padded head is top +
// 1 + bottom head heights tall with its centre at top + 0.5, so ratios of 1 and 2 give 1.5 / 4 =
// 0.375.
float verticalPlacement(bool single, int dst_w, int dst_h) {
    const float top = single ? kPersonTopRatio : kPersonTopRatioMulti;
    const float bottom = single ? kPersonBottomRatio : kPersonBottomRatioMulti;
    float p = (top + 0.5f) / (1.0f + top + bottom);
    if (!single) {
        p = std::max(p, 0.35f);
        // Taller tiles pull the share down to 0.35. At a height / width of 1.375 or less it is
        // unchanged, at 2.375 or more it is 0.35, and at 1.875 a share of 0.45 becomes 0.40.
        const float tall = static_cast<float>(dst_h) / static_cast<float>(dst_w) - 1.375f;
        p -= std::clamp(tall, 0.0f, 1.0f) * (p - 0.35f);
    }
    return p;
}

CropRect personCrop(int src_w, int src_h, int dst_w, int dst_h, const BoxF& head, PersonCropState& state,
                    bool present, bool single, int64_t now) {
    // Must precede state.update(), which picks its thresholds by this flag.
    state.setSeveralTiles(!single);
    if (dst_w <= 0 || dst_h <= 0) return {0, 0, src_w, src_h};
    const float hw = head.x2 - head.x1;
    const float hh = head.y2 - head.y1;
    const float left_r = single ? kPersonLeftRatio : kPersonLeftRatioMulti;
    const float right_r = single ? kPersonRightRatio : kPersonRightRatioMulti;
    const float top_r = single ? kPersonTopRatio : kPersonTopRatioMulti;
    const float bottom_r = single ? kPersonBottomRatio : kPersonBottomRatioMulti;
    const float x1 = std::max(head.x1 - hw * left_r, 0.0f);
    const float y1 = std::max(head.y1 - hh * top_r, 0.0f);
    const float x2 = std::min(head.x2 + hw * right_r, static_cast<float>(src_w));
    const float y2 = std::min(head.y2 + hh * bottom_r, static_cast<float>(src_h));
    const float p = verticalPlacement(single, dst_w, dst_h);

    const float a = static_cast<float>(dst_w) / static_cast<float>(dst_h);
    float min_w = static_cast<float>(dst_w) * (single ? kMinEnlargeWidthRatio : kMinEnlargeWidthRatioMulti);
    float min_h = static_cast<float>(dst_h) * (single ? kMinEnlargeHeightRatio : kMinEnlargeHeightRatioMulti);
    if (single) {
        min_w = std::max(min_w, kMinResolutionWidth);
        min_h = std::max(min_h, kMinResolutionHeight);
    }
    int want_w = 0;
    int want_h = 0;
    fitSize(a, x2 - x1, y2 - y1, min_w, min_h, src_w, src_h, want_w, want_h);
    // The centre is that of the bare head; the vertical offset is applied after smoothing, through
    // p.
    const PointF centre{(head.x1 + head.x2) / 2.0f, (head.y1 + head.y2) / 2.0f};
    state.update(centre, want_w, want_h, head, src_w, src_h, present,
                 static_cast<float>(dst_h) / static_cast<float>(dst_w), {}, now);

    const auto cw = static_cast<float>(state.width());
    const auto ch = static_cast<float>(state.height());
    // A crop large enough to hold the whole head of a present person never cuts it (a
    // close-up whose placement share puts the forehead above the crop, a person who moved
    // within a held crop): it moves just as far as needed, keeping a tenth of the head as a
    // margin where it can (the box of a moving head trails it). An absent person's crop stays.
    auto holdHead = [](float& lo, float size, float head_lo, float head_hi) {
        // A 100 pixel head needs 120 with margins. A 300 pixel crop holds that, a 110 pixel crop
        // holds just the head, and a 90 pixel crop is left where it is.
        const float margin = (head_hi - head_lo) * 0.1f;
        if (head_hi - head_lo + 2 * margin <= size) {
            head_lo -= margin;
            head_hi += margin;
        }
        if (head_hi - head_lo > size) return;
        if (head_lo < lo) {
            lo = head_lo;
        } else if (head_hi > lo + size) {
            lo = head_hi - size;
        }
    };
    float left = state.cx() - cw / 2.0f;
    // A smoothed centre at 400, a crop 600 high and p = 0.375 put the top at 175.
    float top = state.cy() - ch * p;
    if (present) {
        // The correction changes this rectangle only; the state keeps its own centre, so smoothing
        // continues from there.
        holdHead(left, cw, head.x1, head.x2);
        holdHead(top, ch, head.y1, head.y2);
    }
    return placeInFrame(left, top, left + cw, top + ch, src_w, src_h);
}

}  // namespace af
