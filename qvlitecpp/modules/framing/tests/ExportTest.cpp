// The framing methods through the C interface, with caller boxes on a static session.
#include "FramingTestSupport.h"
#include "vantraplus.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>

namespace af::test {
namespace {

class StaticAutoFrame : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(HumanTracker_static_Init(&handle_, "config.json"), 0); }
    void TearDown() override { HumanTracker_static_Release(&handle_); }

    int32_t render(const char* method, std::vector<HumanTrackerBox>& boxes) {
        // NV12 travels as one plane of bytes: 720 luma rows plus 360 chroma rows give a height of
        // 1080 with a stride of 1280.
        TrackerImage in{0, 0, 3, 1280, 1080, 1, 1280, source_.data};
        TrackerImage out{0, 0, 3, 1280, 1080, 1, 1280, output_.data};
        // The call takes the addresses of the array pointer and of the count, so both are local
        // copies and the vector itself keeps its size.
        HumanTrackerBox* array = boxes.data();
        int32_t count = static_cast<int32_t>(boxes.size());
        return HumanTracker_static_AutoFrame(handle_, method, &in, &array, &count, &out);
    }
    static HumanTrackerBox box(int32_t id, uint32_t left) {
        HumanTrackerBox b{};
        b.id = b.track_id = id;
        b.state = 5;
        b.score = b.track_score = 0.9f;
        b.left = left;
        b.top = 150;
        b.width = b.height = 60;
        return b;
    }

    int64_t handle_ = -1;
    cv::Mat source_ = toNv12(codedFrame(1280, 720));
    // Starts at 0, which differs from the separator luma of 16, so an untouched buffer cannot pass
    // for tiles.
    cv::Mat output_ = cv::Mat(1080, 1280, CV_8UC1, cv::Scalar(0));
};

TEST_F(StaticAutoFrame, PeopleTilesAppearOnceTheCallerBoxesAreStill) {
    ASSERT_EQ(HumanTracker_static_SetAttr(handle_, "AutoFrame::PEOPLE6VERT::kPeople6VertSetting", "0"), 0);
    std::vector<HumanTrackerBox> boxes{box(1, 100), box(2, 600), box(3, 1100)};
    // Real time inside the library: wait, with a bound, for the three-tile layout.
    const auto start = std::chrono::steady_clock::now();
    bool tiles = false;
    while (!tiles && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        ASSERT_EQ(render("PEOPLE6VERT", boxes), 0);
        // Three tiles have separators at columns 426 and 853. Sampling one high and one low row
        // shows that they run down the picture.
        tiles = output_.at<uchar>(100, 426) == 16 && output_.at<uchar>(600, 853) == 16;
    }
    EXPECT_TRUE(tiles);
    cv::imwrite((artifactFolder() / "export_three_tiles.png").string(), nv12ToBgr(output_));
}

TEST_F(StaticAutoFrame, ResizeAndTheTwelfthKey) {
    std::vector<HumanTrackerBox> boxes{box(1, 100)};
    ASSERT_EQ(render("RESIZE", boxes), 0);
    EXPECT_EQ(cv::norm(output_, source_, cv::NORM_INF), 0);
    // RESIZE and these ten names make eleven distinct keys in the session, all accepted, so the
    // next new name is the twelfth.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(render(("AUTO_" + std::to_string(i)).c_str(), boxes), 0) << i;
    // The limit is reported as an error code and no earlier key is dropped to make room.
    EXPECT_EQ(render("TWELFTH", boxes), -10);
    EXPECT_EQ(cv::countNonZero(output_), 0);  // a failed render clears the caller's buffer
}

}  // namespace
}  // namespace af::test
