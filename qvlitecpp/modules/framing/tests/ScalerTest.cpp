/*
 * Pins the arithmetic of the bilinear scaler with hand-computed values, then checks it on random
 * images against cv::resize. Most tests go through the scaled() helpers, which allocate a
 * destination, run the scaler and return the result for a byte comparison. The scratch buffer is
 * passed in by the caller and may be reused between sizes, so one test shares it on purpose. Views
 * into larger images and refused inputs are covered as well.
 */
#include "BilinearScaler.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <vector>

namespace {

cv::Mat scaled(const cv::Mat& src, cv::Size size, nvc::ScaleScratch& scratch) {
    // Filled with 7 so that a pixel the scaler fails to write shows up as a difference instead of
    // as random memory.
    cv::Mat dst(size, src.type(), cv::Scalar::all(7));
    nvc::scaleBilinear(src, dst, scratch);
    return dst;
}

// Uses a new scratch for each call, so the result can't depend on earlier calls. Pass a scratch
// explicitly to test reuse.
cv::Mat scaled(const cv::Mat& src, cv::Size size) {
    nvc::ScaleScratch scratch;
    return scaled(src, size, scratch);
}

cv::Mat randomImage(cv::Size size, int type, uint64_t seed) {
    cv::Mat image(size, type);
    cv::RNG rng(seed);
    // The upper bound is exclusive, so bytes cover 0 to 255. The fixed seed makes a failure
    // repeatable.
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

::testing::AssertionResult sameBytes(const cv::Mat& a, const cv::Mat& b) {
    // Compared first because cv::norm throws when sizes or types differ, which would hide the
    // readable message.
    if (a.size() != b.size() || a.type() != b.type()) return ::testing::AssertionFailure() << "shape differs";
    const double worst = cv::norm(a, b, cv::NORM_INF);
    if (worst == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "differs by up to " << worst << "\n" << a << "\n" << b;
}

TEST(BilinearScaler, SameSizeCopiesAndHalvingAveragesFourPixels) {
    const cv::Mat src = (cv::Mat_<uchar>(4, 4) << 0, 1, 10, 20,  //
                         2, 4, 30, 40,                              //
                         255, 255, 0, 3,                            //
                         254, 255, 1, 0);
    EXPECT_TRUE(sameBytes(scaled(src, src.size()), src));
    // Each output is the rounded mean of its four sources: 7/4 -> 2, 100/4 -> 25, 1019/4 -> 255, 4/4 -> 1.
    EXPECT_TRUE(sameBytes(scaled(src, {2, 2}), (cv::Mat_<uchar>(2, 2) << 2, 25, 255, 1)));
}

TEST(BilinearScaler, UpscalingFollowsPixelCentresAndClampsAtTheEdges) {
    // Output pixel d samples (d + 0.5) / 2 - 0.5: -0.25 (edge), 0.25, 0.75, 1.25 (edge).
    const cv::Mat row = (cv::Mat_<uchar>(1, 2) << 0, 255);
    // The inner values are 255 * 0.25 = 63.75, rounded to 64, and 255 * 0.75 = 191.25, rounded to
    // 191. The transposed case below runs the same numbers through the vertical direction.
    EXPECT_TRUE(sameBytes(scaled(row, {4, 1}), (cv::Mat_<uchar>(1, 4) << 0, 64, 191, 255)));
    EXPECT_TRUE(sameBytes(scaled(row.t(), {1, 4}), (cv::Mat_<uchar>(4, 1) << 0, 64, 191, 255)));
    // Both directions at once: 255 * w(x) * w(y) with w = 0, 0.25, 0.75, 1, rounded.
    const cv::Mat corner = (cv::Mat_<uchar>(2, 2) << 0, 0, 0, 255);
    // For example 255 * 0.25 * 0.75 = 47.8 gives 48, and 255 * 0.75 * 0.75 = 143.4 gives 143.
    EXPECT_TRUE(sameBytes(scaled(corner, {4, 4}), (cv::Mat_<uchar>(4, 4) << 0, 0, 0, 0,  //
                                                    0, 16, 48, 64,                          //
                                                    0, 48, 143, 191,                        //
                                                    0, 64, 191, 255)));
}

TEST(BilinearScaler, OnePixelWideOrHighSourcesStretch) {
    const cv::Mat column = (cv::Mat_<uchar>(3, 1) << 10, 20, 250);
    const cv::Mat wide = scaled(column, {5, 3});
    // With a single source column there is no right neighbour to blend with, so each output column
    // must repeat it exactly.
    for (int x = 0; x < 5; ++x) EXPECT_TRUE(sameBytes(wide.col(x), column)) << x;
    const cv::Mat single = (cv::Mat_<uchar>(1, 1) << 99);
    EXPECT_TRUE(sameBytes(scaled(single, {17, 3}), cv::Mat(3, 17, CV_8UC1, cv::Scalar(99))));
    // Down to one pixel: the centre of a 4-wide row lies halfway between pixels 1 and 2.
    const cv::Mat row = (cv::Mat_<uchar>(1, 4) << 0, 100, 200, 0);
    // (100 + 200) / 2 = 150. Only the two nearest pixels count, even when shrinking by four; a
    // mean over the whole row would give 75.
    EXPECT_TRUE(sameBytes(scaled(row, {1, 1}), (cv::Mat_<uchar>(1, 1) << 150)));
}

TEST(BilinearScaler, ChannelsScaleIndependently) {
    for (int cn : {2, 3}) {
        // The sizes mix directions: wider but lower, narrower but taller, larger in both and
        // smaller in both.
        for (cv::Size to : {cv::Size(37, 11), cv::Size(8, 40), cv::Size(64, 64), cv::Size(3, 3)}) {
            const cv::Mat src = randomImage({24, 17}, CV_8UC(cn), 5 + cn);
            const cv::Mat out = scaled(src, to);
            std::vector<cv::Mat> planes;
            std::vector<cv::Mat> out_planes;
            cv::split(src, planes);
            cv::split(out, out_planes);
            for (int c = 0; c < cn; ++c)
                EXPECT_TRUE(sameBytes(out_planes[static_cast<size_t>(c)], scaled(planes[static_cast<size_t>(c)], to)))
                    << cn << " channels, channel " << c << " at " << to;
        }
    }
    // Hand values on interleaved pairs: U and V halve independently.
    const cv::Mat uv = (cv::Mat_<cv::Vec2b>(2, 2) << cv::Vec2b(10, 200), cv::Vec2b(30, 100),  //
                        cv::Vec2b(50, 0), cv::Vec2b(70, 0));
    // U is (10 + 30 + 50 + 70) / 4 = 40 and V is (200 + 100 + 0 + 0) / 4 = 75.
    EXPECT_EQ(scaled(uv, {1, 1}).at<cv::Vec2b>(0, 0), cv::Vec2b(40, 75));
}

TEST(BilinearScaler, ViewsWithRowStepsReadAndWriteOnlyTheirPixels) {
    for (int cn : {1, 2, 3}) {
        cv::Mat big = randomImage({300, 90}, CV_8UC(cn), 11);
        const cv::Rect from(13, 7, 201, 61);
        // The clone packs the rows and has no neighbours around it. If the scaler ignored the row
        // step or read past the view's edge, the two results would differ.
        const cv::Mat compact = big(from).clone();
        cv::Mat canvas(200, 400, CV_8UC(cn), cv::Scalar::all(42));
        const cv::Rect to(5, 9, 333, 150);
        cv::Mat view = canvas(to);
        nvc::ScaleScratch scratch;
        nvc::scaleBilinear(big(from), view, scratch);
        EXPECT_TRUE(sameBytes(view, scaled(compact, to.size()))) << cn;
        cv::Mat outside = canvas.clone();
        // Once the target area is painted over with 42, any other value left is a write outside
        // the view. The reshape to one channel is needed because countNonZero takes single-channel
        // input only.
        outside(to).setTo(cv::Scalar::all(42));
        EXPECT_EQ(cv::countNonZero(outside.reshape(1) != 42), 0) << cn;
    }
}

TEST(BilinearScaler, WithinOneLevelOfOpenCvOnRandomImages) {
    const cv::Size from[] = {{1280, 720}, {640, 360}, {97, 45}, {9, 5}, {2, 2}};
    const cv::Size to[] = {{427, 360}, {1280, 720}, {640, 360}, {33, 200}, {1, 1}, {1920, 1080}, {100, 7}};
    nvc::ScaleScratch scratch;  // shared across sizes: leftovers of one call must not leak into the next
    for (int cn : {1, 2, 3}) {
        for (const cv::Size& f : from) {
            const cv::Mat src = randomImage(f, CV_8UC(cn), static_cast<uint64_t>(f.area() + cn));
            for (const cv::Size& t : to) {
                cv::Mat reference;
                cv::resize(src, reference, t, 0, 0, cv::INTER_LINEAR);
                // One level of difference is allowed because the two implementations may round
                // intermediate values differently.
                EXPECT_LE(cv::norm(scaled(src, t, scratch), reference, cv::NORM_INF), 1)
                    << cn << " channels " << f << " -> " << t;
            }
        }
    }
}

TEST(BilinearScaler, RefusesWhatItCannotScale) {
    nvc::ScaleScratch scratch;
    cv::Mat dst(4, 4, CV_8UC1);
    const auto refuses = [&](const cv::Mat& src, cv::Mat& out) {
        EXPECT_THROW(nvc::scaleBilinear(src, out, scratch), std::invalid_argument) << src.type() << " " << out.type();
    };
    refuses(cv::Mat(), dst);
    refuses(cv::Mat(8, 8, CV_8UC4), dst);
    refuses(cv::Mat(8, 8, CV_16UC1), dst);
    refuses(cv::Mat(8, 8, CV_8UC3), dst);  // type mismatch
    // An empty destination is no error, unlike an empty source: there is simply nothing to write.
    cv::Mat empty_dst(0, 0, CV_8UC1);
    EXPECT_NO_THROW(nvc::scaleBilinear(cv::Mat(8, 8, CV_8UC1, cv::Scalar(1)), empty_dst, scratch));
}

}  // namespace
