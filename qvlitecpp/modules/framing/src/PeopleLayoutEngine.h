// People bookkeeping of the people renderer: which heads are known people, in which order
// they arrived and are displayed, and the crop state of each; plus the tile grid.
//
// Newly seen heads stay candidates until a 2-second movement detector finds them still; they
// are promoted one at a time from left to right. Known people absent for longer than
// kMissingSeconds are forgotten together with everyone who left before them.
//
// Thread safety: none; owned by one renderer, used by one render at a time.
#pragma once

#include "CropSmoothing.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace af {

// One current track as the layout sees it: a head box in source pixels and a stable id.
struct HeadTrack {
    BoxF box;
    int32_t id = 0;
};

struct LayoutRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const LayoutRect&) const = default;
};

// Tile i of n inside a region of region_w x region_h (1..6 tiles; n above 6 uses the 6 grid).
LayoutRect tileRect(size_t n, size_t i, int region_w, int region_h);

class PeopleLayoutEngine {
public:
    static constexpr size_t kListCap = 12;

    // One frame of bookkeeping with the current tracks (any tracker state).
    void update(std::span<const HeadTrack> tracks, int frame_w, int frame_h, int64_t now_ns);

    // The first min(12, length) ids of the arrival or display list.
    std::span<const int32_t> arrivalIds() const;
    std::span<const int32_t> displayIds() const;
    // Last head boxes of all known people, ascending id.
    std::span<const BoxF> groupBoxes();
    // Leftmost current track that is a candidate, or -1.
    int32_t firstCandidate(std::span<const HeadTrack> sorted_tracks) const;

    void reset();
    void resetPersonCrops();
    void reorderDisplay();

    bool isKnown(int32_t id) const { return known_.count(id) != 0; }
    bool isCandidate(int32_t id) const { return candidates_.count(id) != 0; }
    size_t knownCount() const { return known_.size(); }
    const BoxF* knownBox(int32_t id) const;
    PersonCropState* personState(int32_t id);
    GroupCropState& groupState() { return group_state_; }
    const std::vector<int32_t>& displayHead() const { return display_head_; }
    int32_t swapCounter(int32_t id) const;

private:
    struct Known {
        BoxF box;
        int64_t last_seen_ns = 0;
    };

    bool isCurrent(int32_t id) const;
    float arrivalX1(int32_t id) const;
    void forget(int64_t now_ns);
    void swapDisplayPlaces();
    void maintainDisplayHead();

    std::map<int32_t, Known> known_;
    GroupCropState group_state_;
    std::map<int32_t, std::unique_ptr<PersonCropState>> person_states_;
    std::vector<int32_t> arrival_;
    std::vector<int32_t> display_;
    std::vector<int32_t> display_head_;
    std::map<int32_t, std::unique_ptr<MovementDetector>> candidates_;
    std::unordered_map<int32_t, int32_t> swap_counters_;

    // Per-frame scratch, kept to avoid allocating every frame.
    std::vector<HeadTrack> sorted_;
    std::vector<int32_t> current_ids_;
    std::vector<BoxF> group_boxes_;
    std::vector<int32_t> scratch_ids_;
    std::vector<std::pair<float, int32_t>> ranked_;
    std::vector<size_t> front_queue_;
    std::vector<size_t> back_queue_;
};

}  // namespace af
