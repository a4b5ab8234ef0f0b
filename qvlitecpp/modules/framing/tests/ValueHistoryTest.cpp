/*
 * Covers the small helpers around framing: point and timed histories used for smoothing, resizing
 * by image kind, and loading images from the resource folder. Both histories trim old entries as
 * new ones are pushed, one by count alone and the other by age as well. The tests fix the edge
 * cases callers rely on, such as empty histories, unsupported kinds and unreadable files.
 */
#include "FramingTestSupport.h"
#include "ImageHelpers.h"
#include "ValueHistory.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <fstream>

namespace af::test {
namespace {

TEST(PointHistory, KeepsTheLastLimitPointsAndAveragesInFloat) {
    PointHistory history(3);
    history.push(1, 2);
    history.push(3, 4);
    history.push(5, 6);
    history.push(7, 8);
    EXPECT_EQ(history.size(), 3u);
    // The fourth push dropped (1, 2), leaving x = (3 + 5 + 7) / 3 = 5 and y = (4 + 6 + 8) / 3 = 6.
    EXPECT_EQ(history.mean(), (PointF{5, 6}));
    history.fill(10, 20);
    EXPECT_EQ(history.size(), 3u);
    EXPECT_EQ(history.mean(), (PointF{10, 20}));

    PointHistory empty(3);
    // fill() overwrites the points already held and adds none, so an empty history stays empty.
    // Its mean is then (0, 0).
    empty.fill(4, 4);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.mean(), (PointF{0, 0}));

    // A negative limit means no limit.
    PointHistory unbounded(-1);
    for (int i = 0; i < 100; ++i) unbounded.push(i, i);
    EXPECT_EQ(unbounded.size(), 100u);
}

TEST(TimedHistory, ExpiresByWindowAndCount) {
    // The window is given in milliseconds but timestamps are in nanoseconds.
    constexpr int64_t ms = 1'000'000;
    TimedHistory<float> history(2000, 60);
    int64_t now = 0;
    // The 100 samples span only 990 ms, so none is too old and just the count limit trims them.
    for (int i = 0; i < 100; ++i, now += 10 * ms) history.push(1.0f, now);
    EXPECT_EQ(history.size(), 60u);  // the count bound holds inside the window

    TimedHistory<float> windowed(2000, 60);
    windowed.push(1.0f, 0);
    windowed.push(2.0f, 2000 * ms);  // exactly at the window: kept
    EXPECT_EQ(windowed.size(), 2u);
    windowed.push(3.0f, 2500 * ms);  // the first sample is now 2.5 s old
    EXPECT_EQ(windowed.size(), 2u);
    // 3 - 2 = 1; the expired sample would have made it 2.
    EXPECT_FLOAT_EQ(windowed.range(), 1.0f);
}

TEST(TimedHistory, RangeOfFloatsAndPairs) {
    TimedHistory<float> floats(1000, 10);
    EXPECT_EQ(floats.range(), 0.0f);
    for (float v : {0.2f, 0.5f, 0.3f}) floats.push(v, 0);
    EXPECT_NEAR(floats.range(), 0.3f, 1e-6);

    TimedHistory<PointF> pairs(1000, 10);
    EXPECT_EQ(pairs.range(), (PointF{0, 0}));
    pairs.push({1, 5}, 0);
    pairs.push({4, 2}, 0);
    // Each component is taken separately, so its extremes may come from different samples: 4 - 1
    // and 5 - 2.
    EXPECT_EQ(pairs.range(), (PointF{3, 3}));
}

TEST(NvcResize, ScalesNv12PlanesSeparately) {
    // Luma a horizontal ramp, chroma a constant pair: both must survive the scaling.
    cv::Mat src(1080, 1280, CV_8UC1);
    for (int x = 0; x < 1280; ++x) src(cv::Rect(x, 0, 1, 720)).setTo(x / 5);
    src.rowRange(720, 1080).reshape(2, 360).setTo(cv::Scalar(90, 200));
    cv::Mat dst(540, 640, CV_8UC1, cv::Scalar(0));
    const uchar* before = dst.data;
    nvc::resize(src, dst, 3);
    // The result must land in the caller's buffer, without a reallocation.
    EXPECT_EQ(dst.data, before);
    const Nv12Views v = nv12Views(dst);
    EXPECT_EQ(v.luma.size(), cv::Size(640, 360));
    EXPECT_EQ(v.chroma.size(), cv::Size(320, 180));
    // Column 320 at half width draws on source columns 640 and 641, which both hold 128.
    EXPECT_NEAR(v.luma.at<uchar>(100, 320), 128, 1);
    EXPECT_EQ(v.chroma.at<cv::Vec2b>(90, 160), cv::Vec2b(90, 200));

    cv::Mat bgr(20, 20, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat small(10, 10, CV_8UC3);
    nvc::resize(bgr, small, 0);
    EXPECT_EQ(small.at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
    for (int kind : {-1, 7, 42}) {
        try {
            nvc::resize(bgr, small, kind);
            ADD_FAILURE() << kind;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "nvc::resize not supported image type");
        }
    }
}

class LoadImageFile : public FramingTest {};

TEST_F(LoadImageFile, ResolvesDotPathsAgainstTheResourceFolder) {
    cv::Mat logo(8, 10, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    ASSERT_TRUE(cv::imwrite((folder_ / "image" / "x.png").string(), logo));
    const cv::Mat read = loadImageFile("./image/x.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.size(), cv::Size(10, 8));
    EXPECT_EQ(read.channels(), 4);
    EXPECT_EQ(read.at<cv::Vec4b>(0, 0), cv::Vec4b(1, 2, 3, 4));
    EXPECT_FALSE(loadImageFile(".\\image/x.png", cv::IMREAD_UNCHANGED).empty());

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadImageFile("./image/missing.png", -1).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Not able to open image\n");

    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream((folder_ / "junk.png").string()) << "not a picture";
    std::ofstream((folder_ / "empty.png").string());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadImageFile("./junk.png", -1).empty());
    EXPECT_TRUE(loadImageFile("./empty.png", -1).empty());
    // A file that exists but can't be decoded gives an empty image without any message, so callers
    // have to test for empty().
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace af::test
