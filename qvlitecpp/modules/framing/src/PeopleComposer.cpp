/*
 * Turns a picture and its head tracks into the people view: a group crop, person tiles or both.
 * The render methods prepare the output planes and pass them to compose, which updates the layout
 * engine, decides the mode, freezes the old picture when a switch begins, draws the layout and
 * blends the frozen picture over it. The planes must still hold the previous frame when compose
 * starts, because the snapshot is copied from them. BGR and NV12 share this path through Planes;
 * crops are computed in luma pixels and halved for chroma.
 */
#include "PeopleComposer.h"

#include "FramingClock.h"
#include "FramingTunables.h"
#include "ImageHelpers.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace af {
namespace {

// Lines into BGR are black; into NV12 luma 16 and chroma (128, 128).
cv::Scalar lineColour(const Planes& planes, int k) {
    if (planes.count == 1) return cv::Scalar(0, 0, 0);
    return k == 0 ? cv::Scalar(16) : cv::Scalar(128, 128);
}

// A luma rectangle on plane k: the chroma plane halves every field.
LayoutRect onPlane(const LayoutRect& r, int k) {
    if (k == 0) return r;
    return {r.x / 2, r.y / 2, r.width / 2, r.height / 2};
}

cv::Rect toCv(const LayoutRect& r) { return {r.x, r.y, r.width, r.height}; }

LayoutRect cropOnPlane(const CropRect& c, int k) {
    return onPlane({c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1}, k);
}

bool insidePlane(const LayoutRect& r, const cv::Mat& plane) {
    // Positive sizes are required on the plane itself: a luma crop one pixel wide halves to a
    // chroma width of 0 and is rejected.
    return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= plane.cols &&
           r.y + r.height <= plane.rows;
}

bool insideAll(const CropRect& c, const Planes& source) {
    // One failing plane rejects the crop for both, so luma and chroma cannot end up with different
    // framing.
    for (int k = 0; k < source.count; ++k)
        if (!insidePlane(cropOnPlane(c, k), source.plane[k])) return false;
    return true;
}

// Mode 0 stands for "not decided yet"; decideMode then starts from tiles.
constexpr int kModeTiles = 1;
constexpr int kModeGroup = 2;
constexpr size_t kCombinedTiles = 4;

}  // namespace

int lineThickness(int cols, int rows) {
    // The products are formed in double to avoid integer overflow. For 1920 x 1080 the diagonal is
    // about 2203, so the line is 4 pixels thick; small pictures still get 1.
    const double diagonal = std::sqrt(static_cast<double>(cols) * cols + static_cast<double>(rows) * rows);
    return std::max(static_cast<int>(std::round(diagonal / 500.0)), 1);
}

void fillRegion(const cv::Mat& source, cv::Mat& region, nvc::ScaleScratch& scratch) {
    const int rw = region.cols;
    const int rh = region.rows;
    if (rw == 0 || rh == 0 || source.empty()) return;
    const int w = source.cols;
    const int h = source.rows;
    // One of the two sizes is limited by the source. A 1920 x 1080 source and a 640 x 1080 region
    // give cw = 640 and ch = min(3240, 1080) = 1080, cut from x = 640.
    const int cw = std::min(static_cast<int>(static_cast<double>(h) * rw / rh), w);
    const int ch = std::min(static_cast<int>(static_cast<double>(w) * rh / rw), h);
    const int x = (w - cw) / 2;
    const int y = (h - ch) / 2;
    // With an extreme aspect a size can truncate to 0; the whole source is then stretched into the
    // region instead.
    if (cw > 0 && ch > 0 && x >= 0 && y >= 0) {
        nvc::scaleBilinear(source(cv::Rect(x, y, cw, ch)), region, scratch);
    } else {
        nvc::scaleBilinear(source, region, scratch);
    }
}

void drawSeparators(cv::Mat& tiles, size_t n, const cv::Scalar& colour) {
    const int cols = tiles.cols;
    const int rows = tiles.rows;
    if (n <= 1 || cols == 0 || rows == 0) return;
    const int t = lineThickness(cols, rows);
    auto vertical = [&](int x) { cv::line(tiles, {x, 0}, {x, rows}, colour, t, cv::LINE_8); };
    if (n == 2) {
        vertical(cols / 2);
    } else if (n == 3) {
        vertical(cols / 3);
        vertical((2 * cols) / 3);
    } else if (n == 4) {
        for (int k = 1; k <= 3; ++k) vertical((k * cols) / 4);
    } else {
        vertical(cols / 3);
        vertical((2 * cols) / 3);
        // With five tiles the last one takes the full height of the right third, so the horizontal
        // line stops at two thirds of the width.
        const int right = n == 5 ? (2 * cols) / 3 : cols;
        cv::line(tiles, {0, rows / 2}, {right, rows / 2}, colour, t, cv::LINE_8);
    }
}

// Only a reference to params is kept, so it must outlive the composer. anim_start_ns_ copies
// last_change_ns_, which works because that member is declared earlier.
PeopleComposer::PeopleComposer(const FramingParams& params)
    : params_(params), last_change_ns_(nowNs()), anim_start_ns_(last_change_ns_) {}

// Empty snapshots also have a meaning: compose does not blend without them, and the next switch
// finds no matching size and so captures a new picture.
void PeopleComposer::releaseSnapshots() {
    snapshot_.release();
    snapshot_work_.release();
    prev_luma_.release();
    prev_chroma_.release();
}

void PeopleComposer::reset() {
    const int64_t now = nowNs();
    switching_ = false;
    target_mode_ = current_mode_ = 0;
    last_change_ns_ = now;
    engine_.reset();
    releaseSnapshots();
    out_luma_.release();
    out_chroma_.release();
    anim_start_ns_ = now;
    anim_active_ = 0;
}

// Expects engine_.update to have run for this frame. The mode changes only when the tracks and the
// engine's list agree: with n = 4, tiles give way to group once both exceed 4, and group gives way
// to tiles once both are at most 4. If they disagree, the current mode stays.
int PeopleComposer::decideMode(std::span<const int32_t> ids, int64_t now) {
    int m = current_mode_ == 0 ? kModeTiles : current_mode_;
    const auto sel = engine_.arrivalIds();
    const int setting = params_.kPeople6VertSetting;
    const size_t n = setting == 1 ? 1 : params_.groupCount();
    if (m == kModeTiles && ids.size() > n && sel.size() > n) {
        m = kModeGroup;
    } else if (m != kModeTiles && ids.size() <= n && sel.size() <= n) {
        m = kModeTiles;
    }

    if (setting == 2 || setting == 3) {
        // These settings fix the layout, so a switch still running from another setting is dropped
        // without finishing its fade.
        if (switching_ || anim_active_) {
            anim_active_ = 0;
            anim_start_ns_ = now;
            switching_ = false;
            current_mode_ = target_mode_ = kModeTiles;
            last_change_ns_ = now;
            releaseSnapshots();
        }
        return kModeTiles;
    }

    // A switch can start only while everyone in the arrival list is tracked in this frame, so a
    // head missing from the tracks delays it.
    const bool all_present = std::all_of(sel.begin(), sel.end(), [&](int32_t id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    });
    const int64_t minimum_ns = setting == 1 ? 0 : secondsToNs(params_.kMinModeTransitionSec);
    if (!switching_) {
        // The first decision is adopted at once, as there is no earlier layout to fade from.
        if (target_mode_ == 0) {
            target_mode_ = current_mode_ = m;
            last_change_ns_ = now;
            return m;
        }
        // Every agreeing frame restarts the timer, so a different mode must be wanted without a
        // break for the minimum time. One frame back at the target starts the wait again.
        if (m == target_mode_) {
            last_change_ns_ = now;
            return m;
        }
        if (now - last_change_ns_ >= minimum_ns && all_present) {
            switching_ = true;
            target_mode_ = m;
            last_change_ns_ = now;
            anim_active_ = 1;
            anim_start_ns_ = now;
        }
        // The frame that starts a switch is still laid out in the old mode.
        return current_mode_;
    }
    // While the fade runs, the newly computed mode is ignored and the target is drawn, so a switch
    // cannot be reversed halfway.
    if (now - last_change_ns_ < secondsToNs(params_.kAnimSec)) return target_mode_;
    // When the fade into group mode ends, the display order is rebuilt from the current boxes and
    // the person crops restart.
    if (target_mode_ == kModeGroup) {
        engine_.reorderDisplay();
        engine_.resetPersonCrops();
    }
    anim_active_ = 0;
    anim_start_ns_ = now;
    switching_ = false;
    current_mode_ = target_mode_;
    last_change_ns_ = now;
    releaseSnapshots();
    return target_mode_;
}

// The ids in the result are a span into the engine's own list, so a layout must not be kept across
// an engine update.
PeopleLayout PeopleComposer::buildLayout(cv::Size out_size, int mode) const {
    const int w = out_size.width;
    const int h = out_size.height;
    PeopleLayout layout;
    layout.ids = engine_.arrivalIds();
    layout.count = std::min<uint64_t>(params_.groupCount(), layout.ids.size());
    layout.group = layout.tiles = {0, 0, w, h};
    switch (params_.kPeople6VertSetting) {
        case 0:
            if (mode == kModeTiles) {
                layout.show_group = false;
            } else {
                layout.show_tiles = false;
            }
            break;
        case 1:
            layout.ids = engine_.displayIds();
            if (mode == kModeTiles) {
                layout.show_group = false;
                layout.count = std::min<uint64_t>(layout.count, 1);
            } else {
                // With h = 1080 the tiles take rows 0 to 719 and the group view rows 720 to 1079.
                layout.group = {0, (2 * h) / 3, w, h / 3};
                layout.tiles = {0, 0, w, (2 * h) / 3};
                layout.count = std::min<uint64_t>(layout.count, kCombinedTiles);
                layout.combined = true;
            }
            break;
        case 2:
            layout.show_tiles = false;
            break;
        case 3:
            layout.show_group = false;
            break;
        default:
            break;
    }
    return layout;
}

float PeopleComposer::fadeFactor() const {
    // Written as a negated comparison so that NaN as well as zero and negative durations give 0
    // before the division.
    if (!anim_active_ || !(params_.kAnimSec > 0.0f)) return 0.0f;
    double t = static_cast<double>(nowNs() - anim_start_ns_) / 1e9 / params_.kAnimSec;
    t = std::min(t, 1.0);
    // The weight of the old picture falls quickly at first: 1 at the start, about 0.18 halfway
    // (0.5 to the power 2.5) and 0 from kAnimSec on. A clock reading before the start counts as
    // the start.
    return static_cast<float>(std::pow(1.0 - std::max(t, 0.0), 2.5));
}

void PeopleComposer::drawGroup(const Planes& source, Planes& out, const LayoutRect& region, int64_t now) {
    if (region.width <= 0 || region.height <= 0) return;
    const auto boxes = engine_.groupBoxes();
    bool inside = false;
    CropRect crop;
    if (!boxes.empty()) {
        // The crop is computed once, from the luma sizes, and only halved for chroma. With no
        // known people, or a crop that leaves a plane, fillRegion shows the centred source
        // instead.
        crop = groupCrop(source.plane[0].cols, source.plane[0].rows, region.width, region.height, boxes,
                         engine_.groupState(), now);
        inside = insideAll(crop, source);
    }
    for (int k = 0; k < out.count; ++k) {
        const LayoutRect r = onPlane(region, k);
        if (r.width <= 0 || r.height <= 0) continue;
        cv::Mat dst = out.plane[k](toCv(r));
        if (inside) {
            nvc::scaleBilinear(source.plane[k](toCv(cropOnPlane(crop, k))), dst, scale_scratch_);
        } else {
            fillRegion(source.plane[k], dst, scale_scratch_);
        }
    }
}

void PeopleComposer::drawPerson(const Planes& source, Planes& out, const LayoutRect* tiles, const BoxF& head,
                                PersonCropState& state, bool present, bool single, int64_t now) {
    // One call per person and frame serves both planes, so the crop state takes part once even for
    // NV12.
    const CropRect crop = personCrop(source.plane[0].cols, source.plane[0].rows, tiles[0].width, tiles[0].height,
                                     head, state, present, single, now);
    const bool inside = insideAll(crop, source);
    for (int k = 0; k < out.count; ++k) {
        if (tiles[k].width <= 0 || tiles[k].height <= 0) continue;
        cv::Mat dst = out.plane[k](toCv(tiles[k]));
        if (inside) {
            nvc::scaleBilinear(source.plane[k](toCv(cropOnPlane(crop, k))), dst, scale_scratch_);
        } else {
            fillRegion(source.plane[k], dst, scale_scratch_);
        }
    }
    // Recorded only when the crop was really drawn; the fillRegion fallback leaves the last drawn
    // rectangle as it was.
    if (inside) {
        state.setLastDrawn({static_cast<float>(crop.x1), static_cast<float>(crop.y1), static_cast<float>(crop.x2),
                            static_cast<float>(crop.y2)});
    }
}

void PeopleComposer::drawTiles(const Planes& source, Planes& out, const PeopleLayout& layout,
                               std::span<const HeadTrack> tracks, int64_t now) {
    (void)tracks;
    // While the group view is hidden its crop state is cleared, so it starts afresh when it is
    // shown again.
    if (!layout.show_group) engine_.groupState().reset();
    // With nobody to show, the centred source fills the whole output planes, not just the tile
    // region.
    if (layout.count == 0) {
        for (int k = 0; k < out.count; ++k) fillRegion(source.plane[k], out.plane[k], scale_scratch_);
        return;
    }
    LayoutRect region[2];
    for (int k = 0; k < out.count; ++k) region[k] = onPlane(layout.tiles, k);
    const bool single = layout.count == 1;
    for (size_t i = 0; i < layout.count; ++i) {
        const int32_t id = layout.ids[i];
        const BoxF* head = engine_.knownBox(id);
        PersonCropState* state = engine_.personState(id);
        // The engine adds and removes list entries, boxes and crop states together, so this is a
        // guard rather than an expected case.
        if (!head || !state) continue;
        // For a luma region 1000 wide with three tiles, the middle one has x = 333 and width 333.
        // On the chroma region of 500 it is x = 166 and width 167; halving the luma tile would
        // give 166 and leave a one-pixel gap before the third tile at 333.
        LayoutRect tiles[2];
        for (int k = 0; k < out.count; ++k) {
            // The chroma tile is computed on the halved region, not halved from the luma tile.
            tiles[k] = tileRect(layout.count, i, region[k].width, region[k].height);
            tiles[k].x += region[k].x;
            tiles[k].y += region[k].y;
        }
        // A tile too small to hold pixels is skipped rather than failing the frame.
        if (tiles[0].width <= 0 || tiles[0].height <= 0) continue;
        // Someone known but not tracked now keeps a tile, drawn from the last known box, until the
        // engine forgets them.
        const bool present = std::find(ids_.begin(), ids_.end(), id) != ids_.end();
        drawPerson(source, out, tiles, *head, *state, present, single, now);
    }
    // Separators come after all tiles, since a tile drawn later would cover half of its line.
    for (int k = 0; k < out.count; ++k) {
        if (region[k].width <= 0 || region[k].height <= 0) continue;
        cv::Mat roi = out.plane[k](toCv(region[k]));
        drawSeparators(roi, layout.count, lineColour(out, k));
    }
}

void PeopleComposer::compose(const Planes& source, Planes& out, const std::array<cv::Mat*, 2>& snapshot,
                             std::span<const HeadTrack> tracks) {
    const int64_t now = nowNs();
    // Must come before decideMode and buildLayout, which both read the lists this call changes.
    engine_.update(tracks, source.plane[0].cols, source.plane[0].rows, now);
    ids_.clear();
    for (const HeadTrack& t : tracks) ids_.push_back(t.id);
    const int mode = decideMode(ids_, now);

    // Done before anything is drawn, while the planes still hold the previous frame. Later frames
    // of the switch find a snapshot of matching size and type and keep it; a change of output size
    // replaces it.
    if (switching_) {
        bool frozen = true;
        for (int k = 0; k < out.count; ++k)
            frozen = frozen && snapshot[k]->size() == out.plane[k].size() &&
                     snapshot[k]->type() == out.plane[k].type();
        if (!frozen)
            for (int k = 0; k < out.count; ++k) out.plane[k].copyTo(*snapshot[k]);
    }

    const PeopleLayout layout = buildLayout(out.plane[0].size(), mode);
    if (layout.show_group) drawGroup(source, out, layout.group, now);
    if (layout.show_tiles) drawTiles(source, out, layout, tracks, now);
    if (layout.combined) {
        for (int k = 0; k < out.count; ++k) {
            cv::Mat& plane = out.plane[k];
            // Each plane uses its own size: 1080 luma rows put the line at 720 with thickness 4
            // for a width of 1920, and the 960 x 540 chroma plane puts it at 360 with thickness 2.
            const int y = static_cast<int>(static_cast<float>(plane.rows) * 0.6666667f);
            cv::line(plane, {0, y}, {plane.cols, y}, lineColour(out, k), lineThickness(plane.cols, plane.rows),
                     cv::LINE_8);
        }
    }
    bool have_snapshot = anim_active_ != 0;
    // Loops over snapshot must stop at out.count, because the BGR callers pass a null second
    // pointer.
    for (int k = 0; k < out.count; ++k) have_snapshot = have_snapshot && !snapshot[k]->empty();
    if (have_snapshot) {
        const double a = fadeFactor();
        for (int k = 0; k < out.count; ++k)
            cv::addWeighted(*snapshot[k], a, out.plane[k], 1.0 - a, 0.0, out.plane[k]);
    }
}

void PeopleComposer::renderBgr(const cv::Mat& source, std::span<const HeadTrack> tracks, cv::Size out_size,
                               cv::Mat& output) {
    if (output.empty() || output.size() != out_size || output.type() != source.type())
        output = cv::Mat::zeros(out_size, source.type());
    // Planes holds matrix headers that share pixels with the originals, so drawing into out lands
    // directly in output.
    Planes src{{source}, 1};
    Planes out{{output}, 1};
    compose(src, out, {&snapshot_, nullptr}, tracks);
    if (params_.kLogoEnabled >= 1.0f) logos_.draw(output);
}

// The logo goes on output after the copy and work stays without it, so the snapshot taken from
// work for the fade has no logo either.
void PeopleComposer::renderBgrWork(const cv::Mat& source, std::span<const HeadTrack> tracks, cv::Size out_size,
                                   cv::Mat& work, cv::Mat& output) {
    if (output.empty() || output.size() != out_size || output.type() != source.type())
        output = cv::Mat::zeros(out_size, source.type());
    if (work.size() != out_size || work.type() != source.type()) work = cv::Mat::zeros(out_size, source.type());
    Planes src{{source}, 1};
    Planes out{{work}, 1};
    compose(src, out, {&snapshot_work_, nullptr}, tracks);
    work.copyTo(output);
    if (params_.kLogoEnabled >= 1.0f) logos_.draw(output);
}

void PeopleComposer::renderNv12(const uint8_t* pixels, cv::Size source_size, std::span<const HeadTrack> tracks,
                                cv::Size out_size, cv::Mat& output) {
    // Even sizes are needed because chroma has half the width and height and the buffer has 1.5
    // times the rows.
    if (!pixels || source_size.width <= 0 || source_size.height <= 0 || source_size.width % 2 ||
        source_size.height % 2 || out_size.width <= 0 || out_size.height <= 0 || out_size.width % 2 ||
        out_size.height % 2)
        throw std::invalid_argument("NV12 pictures need even, positive sizes");
    const int rows = static_cast<int>(out_size.height * 1.5);
    if (output.empty() || output.rows != rows || output.cols != out_size.width || output.type() != CV_8UC1)
        output = cv::Mat::zeros(rows, out_size.width, CV_8UC1);
    const Nv12Views src = nv12Views(pixels, source_size.width, source_size.height);
    Nv12Views views = nv12Views(output);
    // The composer keeps its own planes as the previous picture, so the caller may pass a
    // different output buffer each frame. They start from zero whenever the size changes.
    if (out_luma_.size() != views.luma.size() || out_luma_.type() != CV_8UC1)
        out_luma_ = cv::Mat::zeros(views.luma.size(), CV_8UC1);
    if (out_chroma_.size() != views.chroma.size() || out_chroma_.type() != CV_8UC2)
        out_chroma_ = cv::Mat::zeros(views.chroma.size(), CV_8UC2);
    Planes source{{src.luma, src.chroma}, 2};
    Planes out{{out_luma_, out_chroma_}, 2};
    compose(source, out, {&prev_luma_, &prev_chroma_}, tracks);
    out_luma_.copyTo(views.luma);
    out_chroma_.copyTo(views.chroma);
    if (params_.kLogoEnabled >= 1.0f) logos_.draw(views.luma, views.chroma);
}

}  // namespace af
