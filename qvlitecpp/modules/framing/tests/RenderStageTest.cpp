/*
 * Exercises the stage that turns a frame, a list of tracks and a renderer key into an output
 * picture. Renderers are made on demand per key, each holding its own framing variables, and
 * drawing, reading and writing variables are all refused for a key that gets no renderer. The
 * tests also pin which output shapes are accepted for BGR and NV12 frames, and that the debug
 * overlay leaves the caller's frame untouched.
 */
#include "FramingTestSupport.h"
#include "THAutoFraming.h"

#include <gtest/gtest.h>

namespace af::test {
namespace {

// GoogleTest builds a new fixture for each TEST_F, so renderers and variables made in one test
// don't count towards the next. The limit of eleven keys relies on that clean start.
class RenderStage : public FramingTest {
protected:
    THAutoFraming stage_{nullptr, nullptr};
    cv::Mat frame_ = codedFrame(1280, 720);
};

TEST(RenderStageMethod, KeysChooseTheRendererKindBySubstring) {
    struct Case {
        const char* key;
        FramingMethod method;
    };
    // AUTO wins over PEOPLE6VERT when a key holds both, and so does RESIZE. A key that holds
    // neither AUTO nor RESIZE, even an empty one, ends as PEOPLE6VERT.
    for (const Case& c : {Case{"AUTO", AUTO}, Case{"AUTO_PEOPLE6VERT", AUTO}, Case{"PEOPLE6VERT_RESIZE", RESIZE},
                          Case{"MY_PEOPLE6VERT", PEOPLE6VERT}, Case{"people6vert", PEOPLE6VERT}, Case{"", PEOPLE6VERT}})
        EXPECT_EQ(THAutoFraming::toMethod(c.key), c.method) << c.key;
}

TEST_F(RenderStage, ElevenKeysGetRenderersAndTheTwelfthIsRefused) {
    std::string text;
    // All eleven keys map to the same method, so the limit counts distinct keys and not methods.
    // Asking again for a known key succeeds because it needs no new slot.
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(stage_.ensureRenderer("PEOPLE6VERT_" + std::to_string(i))) << i;
    EXPECT_TRUE(stage_.ensureRenderer("PEOPLE6VERT_3"));
    EXPECT_FALSE(stage_.ensureRenderer("RESIZE"));
    EXPECT_FALSE(stage_.getFramingAttr("RESIZE", "kAnimSec", text));
    EXPECT_FALSE(stage_.setFramingAttr("RESIZE", "kAnimSec", "1"));
    cv::Mat out(720, 1280, CV_8UC3);
    EXPECT_FALSE(stage_.autoFrameWithTracks(frame_, {}, "RESIZE", out));
    EXPECT_TRUE(stage_.autoFrameWithTracks(frame_, {}, "PEOPLE6VERT_0", out));
}

TEST_F(RenderStage, OutputShapeIsAdoptedOrRefused) {
    const cv::Mat nv12 = toNv12(frame_);
    cv::Mat ok(1080, 1280, CV_8UC1);
    EXPECT_TRUE(stage_.autoFrameWithTracks(nv12, {}, "RESIZE", ok));
    // The size reported is that of the picture, not of the NV12 buffer: 1080 rows * 2 / 3 = 720.
    EXPECT_EQ(stage_.outputSize(), cv::Size(1280, 720));
    struct Case {
        cv::Mat output;
        const char* what;
    };
    const Case refused[] = {
        {cv::Mat(1081, 1280, CV_8UC1), "rows not a multiple of 3"},
        {cv::Mat(1080, 1282, CV_8UC4), "four channels"},
        {cv::Mat(1080, 1281, CV_8UC1), "odd width"},
        {cv::Mat(720, 1280, CV_8UC3), "BGR output for an NV12 frame"},
    };
    for (const Case& c : refused) {
        // The table is const, so a second header over the same pixels is passed as the output.
        cv::Mat out = c.output;
        EXPECT_FALSE(stage_.autoFrameWithTracks(nv12, {}, "RESIZE", out)) << c.what;
    }
    // Rows that are a multiple of 3 give an even picture height; an odd width is refused.
    cv::Mat odd_frame(1080, 1281, CV_8UC1, cv::Scalar(0));
    // This output is valid for NV12, so a refusal can only come from the frame.
    cv::Mat out(1080, 1280, CV_8UC1);
    EXPECT_FALSE(stage_.autoFrameWithTracks(odd_frame, {}, "RESIZE", out));
    EXPECT_FALSE(stage_.autoFrameWithTracks(cv::Mat(), {}, "RESIZE", out));
}

TEST_F(RenderStage, FramingVariablesReadAndWrittenByName) {
    std::string text;
    struct Read {
        const char* variable;
        const char* text;
    };
    for (const Read& r : {Read{"kPeople6VertSetting", "1"}, Read{"kPIPRatio", "0.350000"},
                          Read{"kNumbersToGroup", "6.000000"}, Read{"kAnimSec", "0.500000"},
                          Read{"kMinModeTransitionSec", "5.000000"}}) {
        ASSERT_TRUE(stage_.getFramingAttr("PEOPLE6VERT", r.variable, text)) << r.variable;
        EXPECT_EQ(text, r.text);
    }
    EXPECT_FALSE(stage_.getFramingAttr("PEOPLE6VERT", "kLogoEnabled", text));
    EXPECT_FALSE(stage_.getFramingAttr("PEOPLE6VERT", "kBogus", text));

    struct Write {
        const char* variable;
        const char* value;
        bool accepted;
    };
    // The order matters, since all writes go to one renderer: " 3.7xyz" is read as 3.7 and stored
    // as 3, and the refused values after it must leave that 3 in place. 1e50 is refused because it
    // exceeds the float range. kLogoEnabled can be written although reading it is refused above.
    for (const Write& w : {Write{"kPeople6VertSetting", "2", true}, Write{"kPeople6VertSetting", " 3.7xyz", true},
                           Write{"kPeople6VertSetting", "4", false}, Write{"kPeople6VertSetting", "-1", false},
                           Write{"kPeople6VertSetting", "abc", false}, Write{"kAnimSec", "1e50", false},
                           Write{"kLogoEnabled", "0", true}, Write{"kBogus", "1", false}})
        EXPECT_EQ(stage_.setFramingAttr("PEOPLE6VERT", w.variable, w.value), w.accepted) << w.variable << w.value;
    ASSERT_TRUE(stage_.getFramingAttr("PEOPLE6VERT", "kPeople6VertSetting", text));
    EXPECT_EQ(text, "3");
    // Another key has its own renderer and its own variables.
    ASSERT_TRUE(stage_.getFramingAttr("MY_PEOPLE6VERT", "kPeople6VertSetting", text));
    EXPECT_EQ(text, "1");
}

TEST_F(RenderStage, DebugOverlayDrawsOnACopyOfTheFrame) {
    const cv::Mat original = frame_.clone();
    const std::vector<DetectionRoi> detections{{100, 100, 300, 250, 0.8f, 0.1f}};
    const std::vector<TrackedBox> tracks{TrackedBox({500, 100, 600, 200, 0.9f}, 7, kTrackedBoxGiven)};
    stage_.setDrawTrackROI(2);
    // The output is as large as the frame, so box coordinates can be looked up in it unscaled. The
    // pixels probed lie mid-edge: (200, 100) on the top and (100, 175) on the left side of the
    // detection.
    cv::Mat out(720, 1280, CV_8UC3);
    ASSERT_TRUE(stage_.render(frame_, tracks, detections, "RESIZE", out));
    EXPECT_EQ(out.at<cv::Vec3b>(100, 200), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(out.at<cv::Vec3b>(175, 100), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(out.at<cv::Vec3b>(100, 550), original.at<cv::Vec3b>(100, 550));  // mode 2: no track box
    EXPECT_EQ(cv::norm(frame_, original, cv::NORM_INF), 0);

    // NV12: boxes at half scale on the chroma plane as (0, 127); the luma stays.
    const cv::Mat nv12 = toNv12(frame_);
    const cv::Mat nv12_original = nv12.clone();
    stage_.setDrawTrackROI(1);
    cv::Mat out12(1080, 1280, CV_8UC1);
    ASSERT_TRUE(stage_.render(nv12, tracks, detections, "RESIZE", out12));
    // The chroma plane starts at row 720 and is indexed in pairs, so column 275 is byte 550 of the
    // row.
    EXPECT_EQ(out12.at<cv::Vec2b>(720 + 50, 275), cv::Vec2b(0, 127));  // (550, 100) halved
    EXPECT_EQ(out12.at<uchar>(100, 550), nv12.at<uchar>(100, 550));
    EXPECT_EQ(cv::norm(nv12, nv12_original, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace af::test
