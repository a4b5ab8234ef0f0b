/*
 * Keeps track of who is in the picture and in which order they are shown. Each update sorts the
 * tracks by left edge, refreshes known people, promotes candidates that have come to rest, forgets
 * people missing too long and then adjusts the display order. Known boxes, crop states, both order
 * lists and the swap counters share the same ids and must gain and lose them together. The arrival
 * list keeps the order of promotion, while the display list is rearranged so that its first four
 * places go to the largest people, from left to right.
 */
#include "PeopleLayoutEngine.h"

#include "FramingTunables.h"

#include <algorithm>

namespace af {
namespace {

constexpr size_t kDisplayHeadSize = 4;
constexpr size_t kSwapFromKnown = 5;
constexpr size_t kHeadFromKnown = 2;
constexpr float kCandidateSeconds = 2.0f;

float area(const BoxF& b) { return (b.x2 - b.x1) * (b.y2 - b.y1); }

// Stable and allocation-free (std::stable_sort takes a temporary buffer); the lists are short.
template <class It, class Less>
void insertionSort(It first, It last, Less less) {
    for (It i = first; i != last; ++i)
        for (It j = i; j != first && less(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
}

}  // namespace

// Both edges are truncated and the size is their difference, so neighbours share an edge without
// gap or overlap. Four tiles over a width of 1366 start at 0, 341, 683 and 1024 and are 341, 342,
// 341 and 342 wide. The result is relative to the region; the caller adds its offset.
LayoutRect tileRect(size_t n, size_t i, int region_w, int region_h) {
    float x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    const auto fi = static_cast<float>(i);
    if (n == 1) {
        // whole region
    } else if (n >= 2 && n <= 4) {
        x0 = fi / static_cast<float>(n);
        x1 = (fi + 1) / static_cast<float>(n);
    } else if (n == 5) {
        if (i < 2) {
            x0 = fi / 3;
            x1 = (fi + 1) / 3;
            y1 = 0.5f;
        } else if (i < 4) {
            x0 = (fi - 2) / 3;
            x1 = (fi - 1) / 3;
            y0 = 0.5f;
        } else {
            // The fifth tile keeps y from 0 to 1 and fills the right third at full height.
            x0 = 0.6666667f;
        }
    } else if (n >= 6) {
        if (i < 3) {
            x0 = fi / 3;
            x1 = (fi + 1) / 3;
            y1 = 0.5f;
        } else {
            x0 = (fi - 3) / 3;
            x1 = (fi - 2) / 3;
            y0 = 0.5f;
        }
    }
    const auto w = static_cast<float>(region_w);
    const auto h = static_cast<float>(region_h);
    LayoutRect r;
    r.x = truncToInt(w * x0);
    r.width = truncToInt(w * x1) - r.x;
    r.y = truncToInt(h * y0);
    r.height = truncToInt(h * y1) - r.y;
    return r;
}

// The span points into the list itself and is valid only until the list next changes.
std::span<const int32_t> PeopleLayoutEngine::arrivalIds() const {
    return {arrival_.data(), std::min(kListCap, arrival_.size())};
}

std::span<const int32_t> PeopleLayoutEngine::displayIds() const {
    return {display_.data(), std::min(kListCap, display_.size())};
}

// Covers every known person, including those beyond the list cap. The boxes live in a reused
// member, so the next call overwrites the span's contents.
std::span<const BoxF> PeopleLayoutEngine::groupBoxes() {
    group_boxes_.clear();
    for (const auto& [id, person] : known_) group_boxes_.push_back(person.box);
    return group_boxes_;
}

// Relies on tracks sorted by x1: the first match is the leftmost candidate. It is returned whether
// it moves or not.
int32_t PeopleLayoutEngine::firstCandidate(std::span<const HeadTrack> sorted_tracks) const {
    for (const HeadTrack& t : sorted_tracks)
        if (candidates_.count(t.id)) return t.id;
    return -1;
}

const BoxF* PeopleLayoutEngine::knownBox(int32_t id) const {
    auto it = known_.find(id);
    return it == known_.end() ? nullptr : &it->second.box;
}

PersonCropState* PeopleLayoutEngine::personState(int32_t id) {
    auto it = person_states_.find(id);
    return it == person_states_.end() ? nullptr : it->second.get();
}

int32_t PeopleLayoutEngine::swapCounter(int32_t id) const {
    auto it = swap_counters_.find(id);
    return it == swap_counters_.end() ? 0 : it->second;
}

bool PeopleLayoutEngine::isCurrent(int32_t id) const {
    return std::find(current_ids_.begin(), current_ids_.end(), id) != current_ids_.end();
}

// Someone beyond the capped arrival list counts as 0 and so sorts towards the left.
float PeopleLayoutEngine::arrivalX1(int32_t id) const {
    const auto ids = arrivalIds();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) return 0.0f;
    const BoxF* box = knownBox(id);
    return box ? box->x1 : 0.0f;
}

void PeopleLayoutEngine::update(std::span<const HeadTrack> tracks, int frame_w, int frame_h, int64_t now) {
    sorted_.assign(tracks.begin(), tracks.end());
    insertionSort(sorted_.begin(), sorted_.end(),
                     [](const HeadTrack& a, const HeadTrack& b) { return a.box.x1 < b.box.x1; });
    current_ids_.clear();
    for (const HeadTrack& t : sorted_) current_ids_.push_back(t.id);

    int32_t first = firstCandidate(sorted_);
    for (const HeadTrack& t : sorted_) {
        auto known = known_.find(t.id);
        if (known != known_.end()) {
            known->second = {t.box, now};
            continue;
        }
        auto candidate = candidates_.find(t.id);
        if (candidate == candidates_.end()) {
            // A new id only gets a detector in this frame; it can be promoted in a later one at
            // the earliest.
            candidates_.emplace(t.id, std::make_unique<MovementDetector>(kCandidateSeconds));
            continue;
        }
        // While the leftmost candidate is moving, still candidates to its right wait too and keep
        // feeding their detectors.
        if (candidate->second->moving() || t.id != first) {
            candidate->second->update((t.box.x1 + t.box.x2) / 2.0f, (t.box.y1 + t.box.y2) / 2.0f,
                                      truncToInt(t.box.x2 - t.box.x1), truncToInt(t.box.y2 - t.box.y1),
                                      frame_w, frame_h, now);
            continue;
        }
        // The leftmost still candidate becomes a known person.
        candidates_.erase(candidate);
        // Looking up the next leftmost candidate at once lets several people be promoted in a
        // single frame.
        first = firstCandidate(sorted_);
        known_[t.id] = {t.box, now};
        person_states_[t.id] = std::make_unique<PersonCropState>();
        arrival_.push_back(t.id);
        display_.push_back(t.id);
        swap_counters_[t.id] = 0;
    }
    // A candidate absent for one frame loses its detector and starts again, unlike a known person,
    // who is kept for a while.
    std::erase_if(candidates_, [this](const auto& entry) { return !isCurrent(entry.first); });

    // Runs after the loop, so people seen now carry the current time, and before the size checks,
    // which need the reduced count.
    forget(now);
    if (known_.size() >= kSwapFromKnown) {
        swapDisplayPlaces();
    } else {
        for (auto& entry : swap_counters_) entry.second = 0;
    }
    if (known_.size() >= kHeadFromKnown) maintainDisplayHead();
}

void PeopleLayoutEngine::forget(int64_t now) {
    const int64_t missing_ns = secondsToNs(kMissingSeconds);
    bool any_gone = false;
    // With the default of 6 seconds, if one person left 10 seconds ago and another 2 seconds ago,
    // nobody is removed; both go once the second has also been away for more than 6.
    bool all_gone_expired = true;
    for (const auto& [id, person] : known_) {
        const bool absent = !isCurrent(id);
        const bool expired = now - person.last_seen_ns > missing_ns;
        if (absent || expired) {
            any_gone = true;
            all_gone_expired = all_gone_expired && expired;
        }
    }
    // Someone who left recently keeps everyone who left before them.
    if (!any_gone || !all_gone_expired) return;
    for (auto it = known_.begin(); it != known_.end();) {
        if (now - it->second.last_seen_ns > missing_ns) {
            const int32_t id = it->first;
            person_states_.erase(id);
            std::erase(arrival_, id);
            std::erase(display_, id);
            swap_counters_.erase(id);
            it = known_.erase(it);
        } else {
            ++it;
        }
    }
}

void PeopleLayoutEngine::swapDisplayPlaces() {
    ranked_.clear();
    for (int32_t id : display_) {
        const BoxF* box = knownBox(id);
        ranked_.emplace_back(box ? area(*box) : 0.0f, id);
    }
    insertionSort(ranked_.begin(), ranked_.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    auto rankOf = [this](int32_t id) {
        for (size_t r = 0; r < ranked_.size(); ++r)
            if (ranked_[r].second == id) return r;
        return ranked_.size();
    };
    front_queue_.clear();
    back_queue_.clear();
    for (size_t place = 0; place < display_.size(); ++place) {
        const int32_t id = display_[place];
        const size_t rank = rankOf(id);
        const bool misplaced = (place >= kDisplayHeadSize && rank < kDisplayHeadSize) ||
                               (place < kDisplayHeadSize && rank >= kDisplayHeadSize);
        int32_t& counter = swap_counters_[id];
        // Counts consecutive frames: being absent or rightly placed once returns it to 0. With the
        // default limit of 200, the 201st misplaced frame makes a person eligible.
        counter = isCurrent(id) && misplaced ? counter + 1 : 0;
        if (static_cast<float>(counter) > kSwitchCheckingCount)
            (place < kDisplayHeadSize ? front_queue_ : back_queue_).push_back(place);
    }
    size_t next_back = 0;
    for (size_t place : front_queue_) {
        // Places are exchanged in pairs, one from the head and one from behind it. Without a
        // partner a person stays put and keeps the counter, so the swap can follow in a later
        // frame.
        if (next_back == back_queue_.size()) break;
        const size_t other = back_queue_[next_back++];
        std::swap(display_[place], display_[other]);
        swap_counters_[display_[place]] = 0;
        swap_counters_[display_[other]] = 0;
    }
}

void PeopleLayoutEngine::maintainDisplayHead() {
    const size_t n = std::min(kDisplayHeadSize, display_.size());
    // An unchanged head is not sorted again, so people walking past each other do not make their
    // tiles jump.
    if (display_head_.size() == n && std::equal(display_head_.begin(), display_head_.end(), display_.begin()))
        return;
    insertionSort(display_.begin(), display_.begin() + static_cast<ptrdiff_t>(n),
                     [this](int32_t a, int32_t b) { return arrivalX1(a) < arrivalX1(b); });
    display_head_.assign(display_.begin(), display_.begin() + static_cast<ptrdiff_t>(n));
}

void PeopleLayoutEngine::reorderDisplay() {
    auto arrivalArea = [this](int32_t id) {
        const auto ids = arrivalIds();
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) return 0.0f;
        const BoxF* box = knownBox(id);
        return box ? area(*box) : 0.0f;
    };
    // The whole list is ordered by area first, so the four largest reach the head; only those are
    // then put in left-to-right order.
    insertionSort(display_.begin(), display_.end(),
                     [&](int32_t a, int32_t b) { return arrivalArea(a) > arrivalArea(b); });
    const size_t n = std::min(kDisplayHeadSize, display_.size());
    insertionSort(display_.begin(), display_.begin() + static_cast<ptrdiff_t>(n),
                     [this](int32_t a, int32_t b) { return arrivalX1(a) < arrivalX1(b); });
    // Recording the new head keeps maintainDisplayHead from sorting it again in the next frame.
    display_head_.assign(display_.begin(), display_.begin() + static_cast<ptrdiff_t>(n));
    for (auto& entry : swap_counters_) entry.second = 0;
}

void PeopleLayoutEngine::reset() {
    known_.clear();
    candidates_.clear();
    person_states_.clear();
    arrival_.clear();
    display_.clear();
    swap_counters_.clear();
    group_state_.reset();
}

// Clears the crop states in place; the people, their order and the state objects remain.
void PeopleLayoutEngine::resetPersonCrops() {
    for (auto& entry : person_states_) entry.second->reset();
}

}  // namespace af
