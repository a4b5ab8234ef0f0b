// Fixtures shared by the framing tests: a fake clock installed for the test's lifetime,
// tunables restored to their defaults, a private resource folder, and scene builders.
#pragma once

#include "FramingClock.h"
#include "FramingTunables.h"
#include "ImageHelpers.h"
#include "PeopleLayoutEngine.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace af::test {

class FramingTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetTunables();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::temp_directory_path() /
                  ("framing_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                   std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "image");
        setResourceFolder(folder_);  // no logo files unless a test writes some
    }
    void TearDown() override {
        setResourceFolder({});
        std::filesystem::remove_all(folder_);
        resetTunables();
    }
    void advanceMs(int64_t ms) { clock_.advanceMs(ms); }

    FakeClock clock_;
    ScopedClock scoped_{clock_};
    std::filesystem::path folder_;
};

inline HeadTrack head(int32_t id, float x1, float y1, float w = 60, float h = 60) {
    return {{x1, y1, x1 + w, y1 + h}, id};
}

// A picture whose pixel values say where they come from: B = x / 5, G = y / 3, R = 200.
inline cv::Mat codedFrame(int w, int h) {
    cv::Mat frame(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x / 5 % 256), static_cast<uchar>(y / 3 % 256), 200);
    return frame;
}

// BGR -> NV12 as one buffer of h * 3 / 2 rows.
inline cv::Mat toNv12(const cv::Mat& bgr) {
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    const int w = bgr.cols;
    const int h = bgr.rows;
    cv::Mat nv12(h * 3 / 2, w, CV_8UC1);
    i420.rowRange(0, h).copyTo(nv12.rowRange(0, h));
    const uchar* u = i420.ptr(h);
    const uchar* v = u + static_cast<size_t>(w / 2) * (h / 2);
    for (int y = 0; y < h / 2; ++y) {
        uchar* row = nv12.ptr(h + y);
        for (int x = 0; x < w / 2; ++x) {
            row[2 * x] = u[y * (w / 2) + x];
            row[2 * x + 1] = v[y * (w / 2) + x];
        }
    }
    return nv12;
}

inline cv::Mat nv12ToBgr(const cv::Mat& nv12) {
    cv::Mat bgr;
    cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
    return bgr;
}

// Where test pictures are kept as artifacts: build/bin/artifacts/framing, beside the test
// program wherever it is started from (never in the source tree).
inline std::filesystem::path artifactFolder() {
    const auto folder = std::filesystem::canonical("/proc/self/exe").parent_path() / "artifacts" / "framing";
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace af::test
