// Crop smoothing and movement detection of the people renderer.
//
// For the group view and every person tile a wanted crop is computed from head boxes,
// margins and minimum sizes, and passed through a small state machine that follows it while
// (re)framing, holds it once settled, reviews it periodically and re-frames only when it no
// longer fits and nobody moves. All times are nanoseconds passed in by the caller (af::nowNs).
//
// Thread safety: none; every state belongs to one renderer, used by one render at a time.
#pragma once

#include "ValueHistory.h"

#include <cstdint>
#include <span>
#include <vector>

namespace af {

struct BoxF {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct CropRect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int width() const { return x2 - x1; }
    int height() const { return y2 - y1; }
};

// Overlap with one-pixel-inclusive extents.
float boxIoU(const BoxF& a, const BoxF& b);
// boxIoU after moving both centres onto the origin: compares sizes only.
float sizeIoU(const BoxF& a, const BoxF& b);

class MovementDetector {
public:
    // A window of 0 or fewer seconds uses kMovingSeconds.
    explicit MovementDetector(float seconds);

    void update(float cx, float cy, int w, int h, int frame_w, int frame_h, int64_t now_ns);
    bool moving() const;
    void reset();
    int state() const { return state_; }

private:
    int state_ = 0;  // 0 idle, 1 collecting, 2 ready
    int64_t start_ns_ = 0;
    TimedHistory<PointF> centres_;
    TimedHistory<float> areas_;
    int frame_w_ = 0;
    int frame_h_ = 0;
    float diagonal_ = 0.00001f;
    float seconds_;
};

// What both crop states keep: the smoothed crop, its size history and its timers.
class CropFollower {
public:
    bool initialised() const { return initialised_; }
    bool settled() const { return settled_; }
    float cx() const { return cx_; }
    float cy() const { return cy_; }
    int width() const { return width_; }
    int height() const { return height_; }

protected:
    CropFollower(int32_t history_limit, int64_t now_ns);
    void clearFlags();
    // A new destination aspect restarts the framing.
    void adoptAspect(float aspect, int64_t now_ns);
    // While not settled: the crop size is the mean of the wanted sizes.
    void followSize(int wanted_w, int wanted_h);
    void moveCentre(PointF wanted_centre, float factor);

    bool initialised_ = false;
    bool settled_ = false;
    int32_t review_count_ = 0;
    float cx_ = 0, cy_ = 0;
    int width_ = 0, height_ = 0;
    float aspect_ = 0;
    PointHistory sizes_;
    int64_t reframe_ns_;
    int64_t fit_ns_;
};

class GroupCropState : public CropFollower {
public:
    GroupCropState();
    void update(PointF wanted_centre, int wanted_w, int wanted_h, const BoxF& union_box, int frame_w,
                int frame_h, float aspect, int64_t now_ns);
    void reset();

private:
    MovementDetector movement_;
    MovementDetector startup_;
};

class PersonCropState : public CropFollower {
public:
    PersonCropState();
    void update(PointF wanted_centre, int wanted_w, int wanted_h, const BoxF& head, int frame_w,
                int frame_h, bool present, float aspect, std::span<const int32_t> ids, int64_t now_ns);
    void reset();

    bool severalTiles() const { return several_tiles_; }
    void setSeveralTiles(bool several) { several_tiles_ = several; }
    const BoxF& lastDrawn() const { return last_drawn_; }
    void setLastDrawn(const BoxF& crop) { last_drawn_ = crop; }

private:
    BoxF last_drawn_;
    MovementDetector movement_;
    bool several_tiles_ = true;
    std::vector<int32_t> ids_;
};

// Wanted crop of the group view from every known head box, smoothed by the state.
CropRect groupCrop(int src_w, int src_h, int dst_w, int dst_h, std::span<const BoxF> boxes,
                   GroupCropState& state, int64_t now_ns);

// Wanted crop of one person tile, smoothed by the state. single: the layout has one tile.
CropRect personCrop(int src_w, int src_h, int dst_w, int dst_h, const BoxF& head,
                    PersonCropState& state, bool present, bool single, int64_t now_ns);

// Share of the crop height above the head centre.
float verticalPlacement(bool single, int dst_w, int dst_h);

}  // namespace af
