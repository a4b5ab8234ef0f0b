// The people renderer's work: bookkeeping, the debounced layout mode with its cross-fade,
// the layout, and the composition of group view, person tiles, separators, the combined
// view's dividing line, the fade and the logo, for BGR pictures and for NV12 (luma and
// interleaved chroma drawn separately with the same geometry).
//
// Every frame reads af::nowNs() once; the fade weight takes a fresh reading.
//
// Thread safety: none; one render at a time (the render stage serialises per renderer).
#pragma once

#include "BilinearScaler.h"
#include "FramingLogo.h"
#include "FramingParams.h"
#include "PeopleLayoutEngine.h"

#include <opencv2/core.hpp>

#include <array>
#include <span>
#include <vector>

namespace af {

struct PeopleLayout {
    uint64_t count = 0;
    std::span<const int32_t> ids;
    bool show_group = true;
    bool show_tiles = true;
    bool combined = false;
    LayoutRect group;
    LayoutRect tiles;
};

// The planes of one picture: a BGR image, or NV12 luma and chroma.
struct Planes {
    cv::Mat plane[2];
    int count = 1;
};

class PeopleComposer {
public:
    explicit PeopleComposer(const FramingParams& params);

    // BGR into a caller output that still holds the previous picture.
    void renderBgr(const cv::Mat& source, std::span<const HeadTrack> tracks, cv::Size out_size, cv::Mat& output);
    // BGR composed in `work` (kept by the caller between frames), then copied to output.
    void renderBgrWork(const cv::Mat& source, std::span<const HeadTrack> tracks, cv::Size out_size, cv::Mat& work,
                       cv::Mat& output);
    // NV12 source pixels of width x height into an NV12 output of out_size.
    void renderNv12(const uint8_t* pixels, cv::Size source_size, std::span<const HeadTrack> tracks,
                    cv::Size out_size, cv::Mat& output);

    int decideMode(std::span<const int32_t> ids, int64_t now_ns);
    PeopleLayout buildLayout(cv::Size out_size, int mode) const;
    float fadeFactor() const;
    void reset();

    PeopleLayoutEngine& engine() { return engine_; }
    bool switching() const { return switching_; }
    int currentMode() const { return current_mode_; }
    int targetMode() const { return target_mode_; }
    bool animationActive() const { return anim_active_ != 0; }
    const LogoPainter& logos() const { return logos_; }

private:
    void compose(const Planes& source, Planes& out, const std::array<cv::Mat*, 2>& snapshot,
                 std::span<const HeadTrack> tracks);
    void drawGroup(const Planes& source, Planes& out, const LayoutRect& region, int64_t now);
    void drawTiles(const Planes& source, Planes& out, const PeopleLayout& layout,
                   std::span<const HeadTrack> tracks, int64_t now);
    void drawPerson(const Planes& source, Planes& out, const LayoutRect* tiles, const BoxF& head,
                    PersonCropState& state, bool present, bool single, int64_t now);
    void releaseSnapshots();

    const FramingParams& params_;
    bool switching_ = false;
    int target_mode_ = 0;
    int current_mode_ = 0;
    int64_t last_change_ns_;
    PeopleLayoutEngine engine_;
    cv::Mat snapshot_;       // BGR path
    cv::Mat snapshot_work_;  // BGR path composed in a work image
    int64_t anim_start_ns_;
    int anim_active_ = 0;
    cv::Mat prev_luma_, prev_chroma_;
    cv::Mat out_luma_, out_chroma_;
    LogoPainter logos_;
    std::vector<int32_t> ids_;
    nvc::ScaleScratch scale_scratch_;
};

// Largest centred part of the source with the region's aspect, scaled into the region;
// an empty region is left alone.
void fillRegion(const cv::Mat& source, cv::Mat& region, nvc::ScaleScratch& scratch);

// Separator lines over a tile rectangle for n tiles.
void drawSeparators(cv::Mat& tiles, size_t n, const cv::Scalar& colour);

// max(round(diagonal / 500), 1)
int lineThickness(int cols, int rows);

}  // namespace af
