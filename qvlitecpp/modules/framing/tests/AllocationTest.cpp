// Rendering allocates nothing per frame once a renderer has warmed up. The process-wide
// allocation counter replaces malloc, so this program stays out of the sanitizer builds.
#include "AllocationCounter.h"
#include "AutoFraming.h"
#include "BilinearScaler.h"
#include "FramingTestSupport.h"
#include "THAutoFraming.h"

#include <gtest/gtest.h>

#include <vector>

namespace af::test {
namespace {

constexpr int kFrameMs = 33;

// Heads of 64x64 pixels, a seventh of the width apart: at 1280 the step is about 183, so boxes do
// not overlap and the sixth ends near x = 1038. Equal boxes every frame let the engine find the
// heads still and promote them.
std::vector<TrackedBox> still(int n, cv::Size size) {
    std::vector<TrackedBox> out;
    for (int i = 0; i < n; ++i) {
        const float x = 60.0f + static_cast<float>(size.width) / 7.0f * static_cast<float>(i);
        out.emplace_back(std::vector<float>{x, 150, x + 64, 214, 0.9f}, i + 1, kTrackedBoxGiven);
    }
    return out;
}

class Allocation : public FramingTest {};

TEST_F(Allocation, PeopleRendererOnNv12AfterWarmUp) {
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        for (int people : {1, 3, 6}) {
            const cv::Mat nv12 = toNv12(codedFrame(size.width, size.height));
            const auto tracks = still(people, size);
            // A new renderer for each size and head count, so every case warms up from nothing.
            People6VertFraming r;
            std::vector<FramingLayout> layouts;
            cv::Mat out;
            auto frame = [&] {
                r.renderNV12(nv12.data, size, tracks, layouts, size, out);
                advanceMs(kFrameMs);
            };
            bool settled = false;
            // Heads are promoted one at a time after a stillness check, so warm-up length depends
            // on their number. The limit of 600 frames is 19.8 seconds at 33 ms.
            for (int i = 0; i < 600 && !settled; ++i) {
                frame();
                // The earliest exit is at i = 11, after twelve frames. A head still to be
                // promoted, a mode switch or a running animation could allocate later and spoil
                // the count.
                settled = i > 10 && r.composer().engine().knownCount() == tracks.size() &&
                          !r.composer().switching() && !r.composer().animationActive();
            }
            ASSERT_TRUE(settled) << size << " with " << people;
            const uint64_t before = bench::allocationCount();
            for (int i = 0; i < 20; ++i) frame();
            EXPECT_EQ(bench::allocationCount() - before, 0u) << size << " with " << people;
        }
    }
}

TEST_F(Allocation, RenderStageOnNv12AfterWarmUp) {
    const cv::Mat nv12 = toNv12(codedFrame(1280, 720));
    const auto tracks = still(3, {1280, 720});
    const std::string key = "PEOPLE6VERT";
    THAutoFraming stage(nullptr, nullptr);
    // 1080 rows hold a 720-line NV12 picture; the stage refuses an empty output, so it is
    // allocated up front.
    cv::Mat out(1080, 1280, CV_8UC1);
    // The stage does not expose its composer, so warm-up is a fixed 200 frames, or 6.6 seconds.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(stage.autoFrameWithTracks(nv12, tracks, key, out));
        advanceMs(kFrameMs);
    }
    const uint64_t before = bench::allocationCount();
    // No assertion runs between the two readings, so the count covers only rendering and the clock
    // steps.
    for (int i = 0; i < 20; ++i) {
        stage.autoFrameWithTracks(nv12, tracks, key, out);
        advanceMs(kFrameMs);
    }
    EXPECT_EQ(bench::allocationCount() - before, 0u);
}

TEST_F(Allocation, ResizeRendererAndScalerWithWarmScratch) {
    const cv::Mat bgr = codedFrame(1280, 720);
    const cv::Mat nv12 = toNv12(bgr);
    ResizeFraming r;
    std::vector<FramingLayout> layouts;
    cv::Mat out_bgr;
    cv::Mat out_nv12;
    nvc::ScaleScratch scratch;
    cv::Mat small(100, 77, CV_8UC3);
    cv::Mat large(500, 900, CV_8UC3);
    auto frame = [&] {
        r.renderLayout(bgr, {}, layouts, {960, 540}, out_bgr);
        r.renderNV12(nv12.data, {1280, 720}, {}, layouts, {640, 360}, out_nv12);
        // Narrower and wider outputs in turn through one scratch.
        nvc::scaleBilinear(bgr, large, scratch);
        nvc::scaleBilinear(bgr, small, scratch);
    };
    // One pass is enough warm-up here: there are no tracks to promote, and it already uses every
    // output size, including the widest one the scratch must hold.
    frame();
    const uint64_t before = bench::allocationCount();
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(bench::allocationCount() - before, 0u);
}

}  // namespace
}  // namespace af::test
